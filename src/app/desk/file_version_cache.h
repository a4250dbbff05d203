#pragma once

// What was made from a file, kept while the file stays the same version: the same device,
// inode, size and modification time. The desk redraws often and reads the same transcripts
// and closeout stores each time; a file that its writer replaced (atomically, so with a new
// inode) or appended to is read again. Safe to use from several threads.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/file_attributes.h"

namespace tolvin::desk {

template <typename Value>
class FileVersionCache {
  public:
    explicit FileVersionCache(std::size_t capacity) : capacity_(capacity) {}

    // The value kept for this version of the file, if any.
    std::optional<Value> find(const std::string& path, const FileIdentity& version) const {
        const std::scoped_lock lock(mutex_);
        const auto entry = entries_.find(path);
        if (entry == entries_.end() || entry->second.version != version) return std::nullopt;
        return entry->second.value;
    }

    void store(const std::string& path, const FileIdentity& version, Value value) {
        const std::scoped_lock lock(mutex_);
        // A desk has a few hundred chats at most; past the bound the oldest paths in name
        // order go, which only costs a read.
        if (entries_.size() >= capacity_ && !entries_.contains(path)) {
            entries_.erase(entries_.begin());
        }
        entries_.insert_or_assign(path, Entry{version, std::move(value)});
    }

    void clear() {
        const std::scoped_lock lock(mutex_);
        entries_.clear();
    }

  private:
    struct Entry {
        FileIdentity version;
        Value value;
    };
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace tolvin::desk
