#pragma once

// How a cache knows a file again: its identity (device and inode), what the file system said of
// it when it was read, and whether the lines it read are provably still there.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tolvin::MeterEngine {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

// What the file system says of a file at one moment.
struct FileVersion {
    FileIdentity identity;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    std::optional<std::int64_t> bornNs;  // where the file system keeps it

    bool operator==(const FileVersion&) const = default;

    // Nothing for a file that cannot be looked at or is not a regular file.
    static std::optional<FileVersion> of(const std::string& path);
};

// What a cache keeps of a file it read, to tell later whether the file's first `end` bytes still
// hand out the lines it read.
struct ReadStamp {
    FileVersion seen;      // the file as looked at before it was read
    bool settled = false;  // its times would show a later write of the same size
    std::uint64_t end = 0;
    std::uint64_t linesCheck = 0;  // the sealed fingerprint of the lines in its first `end` bytes

    bool operator==(const ReadStamp&) const = default;
};

// Files written within this many seconds before they are read may be written again without
// their times changing on a file system with coarse times.
constexpr double kSettledSeconds = 2.0;

// The stamp of a file whose first `end` bytes were just read as `seen` described it, their
// lines fingerprinted as `linesCheck`; nothing when it changed identity or shrank meanwhile.
std::optional<ReadStamp> stampAfterReading(const std::string& path, const FileVersion& seen,
                                           std::uint64_t end, std::uint64_t linesCheck,
                                           double settledSeconds);
// The sealed fingerprint of the lines in a file's first `end` bytes as they are now; nothing
// when they cannot be read.
using LinesCheckNow = std::function<std::optional<std::uint64_t>(std::uint64_t end)>;
// Whether the lines a stamp covers are still those of the file as it is `now`: not shrunk, not
// born again, and, when it grew, the same lines; when it did not grow, unchanged times (and
// settled).
bool stampStillHolds(const ReadStamp& stamp, const FileVersion& now,
                     const LinesCheckNow& linesCheckNow);

// Whether `path` lies below the folder `root`.
bool isBelow(const std::string& path, const std::string& root);

}  // namespace tolvin::MeterEngine
