#pragma once

// A value worked out from one file's content, kept while the file stays the same version, so
// that a file read for every feed is read and decoded again only after it changed. The answer
// is always what working the value out afresh would give at that moment. Safe to use from
// several threads.

#include <cstdint>
#include <functional>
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
// The version of `path` itself, a symbolic link not followed.
std::optional<FileVersion> readLinkVersion(const std::string& path);

// The wall clock, in seconds since the Unix epoch.
double wallClockNow();

// Whether a version seen at `now` (taken before the file was looked at) may be rewritten later
// and look the same. A write within the same tick of the file-system clock, at the same size,
// leaves every field as it was; the status-change time always moves to the time of the write,
// while the modification time can be put back by the writer. So a version is trusted only
// once both times lie well before `now`; a time ahead of `now` (a clock set back, a server's
// clock ahead) is never trusted.
bool changedTooRecentlyToKeep(const FileVersion& version, double now);

template <typename Value>
class FileVersionMemo {
  public:
    explicit FileVersionMemo(std::function<double()> clock = wallClockNow)
        : clock_(std::move(clock)) {}

    // The value for the file at `path`: `compute()` unless the file is the version it was
    // last worked out from.
    template <typename Compute>
    Value get(const std::string& path, Compute compute) {
        const std::lock_guard lock(mutex_);
        // Both taken before the read: a file replaced in between is read in its new version
        // under the old one's version, and read again next time; a write after `lookedAt` can
        // only look like a version that changed before it.
        const double lookedAt = clock_();
        const std::optional<FileVersion> version = readFileVersion(path);
        // Judged again at every look: a clock set back behind the kept version's times could
        // see them repeated by a rewrite once it reaches them again.
        const bool settled = version && !changedTooRecentlyToKeep(*version, lookedAt);
        if (settled && kept_ && kept_->first == path && kept_->second == *version) return value_;
        kept_.reset();
        Value value = compute();
        if (settled) {
            value_ = value;
            kept_.emplace(path, *version);
        }
        return value;
    }

  private:
    std::function<double()> clock_;
    std::mutex mutex_;
    std::optional<std::pair<std::string, FileVersion>> kept_;
    Value value_{};
};

}  // namespace tolvin
