#pragma once

// What was made from a file, kept per key while the file stays the same version, by the same
// rule as FileVersionMemo (device, inode, size, modification and status-change time, and only
// once both times lie a moment before the look), for readers that go over many files again and
// again (the desk's redraws, the feed's ledger); a file replaced, appended to or rewritten in
// place is read again. Safe to use from several threads.

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/files/file_version_memo.h"

namespace tolvin {

template <typename Value>
class FileVersionCache {
  public:
    explicit FileVersionCache(std::size_t capacity, std::function<double()> clock = wallClockNow)
        : capacity_(capacity), clock_(std::move(clock)) {}

    // The value under `key` for the file at `path`: `compute()` unless it was worked out from
    // this version of the file. `compute` runs without the lock.
    template <typename Compute>
    Value get(const std::string& key, const std::string& path, Compute compute) {
        // Both taken before the read: a file replaced in between is read in its new version
        // under the old one's version, and read again next time.
        const double lookedAt = clock_();
        const std::optional<FileVersion> version = readFileVersion(path);
        const bool settled = version && !changedTooRecentlyToKeep(*version, lookedAt);
        if (settled) {
            if (auto kept = find(key, *version)) return std::move(*kept);
        }
        Value value = compute();
        if (settled) {
            store(key, *version, value);
        } else {
            forget(key);
        }
        return value;
    }

    void clear() {
        const std::scoped_lock lock(mutex_);
        entries_.clear();
    }

  private:
    struct Entry {
        FileVersion version;
        Value value;
    };

    std::optional<Value> find(const std::string& key, const FileVersion& version) const {
        const std::scoped_lock lock(mutex_);
        const auto entry = entries_.find(key);
        if (entry == entries_.end() || entry->second.version != version) return std::nullopt;
        return entry->second.value;
    }

    void store(const std::string& key, const FileVersion& version, const Value& value) {
        const std::scoped_lock lock(mutex_);
        // Past the bound the first keys in name order go, which only costs a read.
        if (entries_.size() >= capacity_ && !entries_.contains(key)) {
            entries_.erase(entries_.begin());
        }
        entries_.insert_or_assign(key, Entry{version, value});
    }

    void forget(const std::string& key) {
        const std::scoped_lock lock(mutex_);
        entries_.erase(key);
    }

    std::size_t capacity_;
    std::function<double()> clock_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace tolvin
