#pragma once

// Opening a file to read it, for every reader of files that others write: transcripts, stores,
// histories. Only a regular file is kept, so a folder, a pipe or a device named like one of
// them never reaches a reader.

#include <cstdint>
#include <optional>
#include <string>

namespace tolvin {

// A regular file open for reading. The descriptor closes on exec and is closed with this
// object unless handed on with release().
class OpenedRegularFile {
  public:
    OpenedRegularFile(int fd, std::int64_t size) : fd_(fd), sizeWhenOpened_(size) {}
    OpenedRegularFile(OpenedRegularFile&& other) noexcept;
    OpenedRegularFile& operator=(OpenedRegularFile&& other) noexcept;
    OpenedRegularFile(const OpenedRegularFile&) = delete;
    OpenedRegularFile& operator=(const OpenedRegularFile&) = delete;
    ~OpenedRegularFile();

    int fd() const { return fd_; }
    std::int64_t sizeWhenOpened() const { return sizeWhenOpened_; }
    // Hands the descriptor to a reader that closes it itself.
    int release();

  private:
    int fd_ = -1;
    std::int64_t sizeWhenOpened_ = 0;
};

// Nothing when `path` cannot be opened, is not a regular file, or holds a NUL byte (which would
// name another file). The open does not block, so a named pipe with no writer cannot hold it;
// a regular file then reads as it would otherwise.
std::optional<OpenedRegularFile> openRegularFileForReading(const std::string& path);

}  // namespace tolvin
