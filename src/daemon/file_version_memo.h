#pragma once

// A value worked out from one file's content, kept while the file stays the same version, so
// that a file read for every feed is read and decoded again only after it changed. The answer
// is always what working the value out afresh would give at that moment. Safe to use from
// several threads.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tolvin {

// What tells one version of a file from another without reading it: a file rewritten,
// replaced or touched gets another inode, size, modification or status-change time.
struct FileVersion {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    bool operator==(const FileVersion&) const = default;
};

// The version of what `path` names (links followed), or nothing when it cannot be read.
std::optional<FileVersion> readFileVersion(const std::string& path);

// A file modified this close to now may be rewritten within the same tick of the file-system
// clock, at the same size, and look unchanged; a value read from it is not kept.
bool changedTooRecentlyToKeep(const FileVersion& version);

template <typename Value>
class FileVersionMemo {
  public:
    // The value for the file at `path`: `compute()` unless the file is the version it was
    // last worked out from.
    template <typename Compute>
    Value get(const std::string& path, Compute compute) {
        const std::lock_guard lock(mutex_);
        // Taken before the read: a file replaced in between is read in its new version under
        // the old one's version, and read again next time.
        const std::optional<FileVersion> version = readFileVersion(path);
        if (version && kept_ && kept_->first == path && kept_->second == *version) return value_;
        kept_.reset();
        Value value = compute();
        if (version && !changedTooRecentlyToKeep(*version)) {
            value_ = value;
            kept_.emplace(path, *version);
        }
        return value;
    }

  private:
    std::mutex mutex_;
    std::optional<std::pair<std::string, FileVersion>> kept_;
    Value value_{};
};

}  // namespace tolvin
