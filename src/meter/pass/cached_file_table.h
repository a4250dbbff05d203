#pragma once

// The files a cache keeps between passes: by identity, each with where it was last read, its
// read stamp and what the cache made of it, within a bound on the bytes held. Passes running side
// by side share one table; every call takes the table's own lock.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "meter/pass/file_read_stamp.h"

namespace tolvin::MeterEngine {

template <class Payload>
class CachedFileTable {
  public:
    struct Entry {
        std::string path;  // where it was last read
        ReadStamp stamp;
        Payload payload;
        std::size_t bytes = 0;  // what keeping it costs
    };

    explicit CachedFileTable(std::size_t byteLimit) : byteLimit_(byteLimit) {}

    std::optional<Entry> find(const FileIdentity& identity) const {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(identity);
        if (found == entries_.end()) return std::nullopt;
        return found->second;
    }

    // Keeps `entry` in place of what was kept of the file, unless a pass running beside this
    // one already kept more of the same version; nothing new is kept past the byte bound.
    void keep(const FileIdentity& identity, Entry entry) {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(identity);
        if (found != entries_.end()) {
            const ReadStamp& kept = found->second.stamp;
            if (kept.end > entry.stamp.end && kept.seen.changedNs >= entry.stamp.seen.changedNs) {
                return;
            }
            bytes_ -= found->second.bytes;
            entries_.erase(found);
        }
        if (bytes_ + entry.bytes > byteLimit_) return;
        bytes_ += entry.bytes;
        entries_.emplace(identity, std::move(entry));
    }

    // Drops every file kept under a path below `root` that a pass over it did not meet, and
    // every other file whose path no longer names it. Answers how many it dropped.
    std::size_t forgetOthers(const std::string& root, const std::set<FileIdentity>& met) {
        std::vector<std::pair<FileIdentity, std::string>> elsewhere;
        std::size_t dropped = 0;
        {
            std::lock_guard lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end();) {
                if (!isBelow(it->second.path, root)) {
                    elsewhere.emplace_back(it->first, it->second.path);
                    ++it;
                } else if (!met.contains(it->first)) {
                    bytes_ -= it->second.bytes;
                    it = entries_.erase(it);
                    ++dropped;
                } else {
                    ++it;
                }
            }
        }
        // Files kept by passes over other folders: looked at outside the lock.
        std::vector<std::pair<FileIdentity, std::string>> gone;
        for (auto& [identity, path] : elsewhere) {
            const std::optional<FileVersion> now = FileVersion::of(path);
            if (!now || now->identity != identity) gone.emplace_back(identity, std::move(path));
        }
        std::lock_guard lock(mutex_);
        for (const auto& [identity, path] : gone) {
            const auto found = entries_.find(identity);
            if (found == entries_.end() || found->second.path != path) continue;
            bytes_ -= found->second.bytes;
            entries_.erase(found);
            ++dropped;
        }
        return dropped;
    }

    std::size_t heldBytes() const {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    std::size_t fileCount() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    // Calls `visit` with every kept entry, under the lock.
    template <class Visit>
    void forEachEntry(Visit visit) const {
        std::lock_guard lock(mutex_);
        for (const auto& [identity, entry] : entries_) visit(entry);
    }
    // Calls `visit` with every kept payload, under the lock.
    template <class Visit>
    void forEachPayload(Visit visit) const {
        std::lock_guard lock(mutex_);
        for (const auto& [identity, entry] : entries_) visit(entry.payload);
    }

  private:
    const std::size_t byteLimit_;
    mutable std::mutex mutex_;
    std::map<FileIdentity, Entry> entries_;
    std::size_t bytes_ = 0;
};

}  // namespace tolvin::MeterEngine
