#pragma once

// The machine's file system, except that every file whose path ends in the given components
// ("store.json", "chat-1/store.json") is said to be a gigabyte long, and its reads are counted: a
// test of a reader's size cap then writes no large file and sees whether the reader opened the one
// it should have skipped.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "support/forwarding_file_system.h"

namespace tolvin::testing {

class OversizedFileSystem final : public ForwardingFileSystem {
  public:
    static constexpr std::int64_t kReportedBytes = std::int64_t{1} << 30;

    explicit OversizedFileSystem(std::string pathEnd) : pathEnd_("/" + std::move(pathEnd)) {}

    mutable std::atomic<int> reads = 0;

    std::optional<std::string> readFile(const std::string& path) const override {
        if (isOversized(path)) ++reads;
        return real().readFile(path);
    }
    std::optional<FileAttributes> attributes(const std::string& path) const override {
        std::optional<FileAttributes> found = real().attributes(path);
        if (found && isOversized(path)) found->size = kReportedBytes;
        return found;
    }
    std::optional<FileIdentity> identity(const std::string& path) const override {
        std::optional<FileIdentity> found = real().identity(path);
        if (found && isOversized(path)) found->size = kReportedBytes;
        return found;
    }

  private:
    bool isOversized(const std::string& path) const { return path.ends_with(pathEnd_); }

    std::string pathEnd_;
};

// What a reader says, once, of a file it skipped for its size.
inline std::string skippedForItsSize(const std::string& path) {
    return "tolvind: skipped " + path + ": larger than 64 MiB\n";
}

}  // namespace tolvin::testing
