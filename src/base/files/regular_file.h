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

// Why a file was not opened, or not read.
enum class FileFailure {
    none,
    absent,      // nothing by that name (ENOENT, ENOTDIR)
    refused,     // the process was refused a descriptor or memory (isResourceErrno): the file
                 // may be there and whole, so it is neither missing nor damaged
    unreadable,  // the file's own matter: not a regular file, no permission, an I/O error
};

// The failure an errno of an open or a read stands for.
FileFailure fileFailureOf(int error);

struct RegularFileOpening {
    std::optional<OpenedRegularFile> file;
    FileFailure failure = FileFailure::none;
    int error = 0;  // the errno behind the failure; 0 for a path that names no regular file
};

// The file at `path`, or why not: it cannot be opened, is not a regular file, or the name holds
// a NUL byte (which would name another file). The open does not block, so a named pipe with no
// writer cannot hold it; a regular file then reads as it would otherwise.
RegularFileOpening openRegularFileForReading(const std::string& path);

// For tests: while one lives, opening `path` for reading fails with `error` (EMFILE: the process
// is out of descriptors) the next `times` times. One at a time.
class RegularFileOpensRefused {
  public:
    RegularFileOpensRefused(std::string path, int error, int times);
    ~RegularFileOpensRefused();
    RegularFileOpensRefused(const RegularFileOpensRefused&) = delete;
    RegularFileOpensRefused& operator=(const RegularFileOpensRefused&) = delete;
};

}  // namespace tolvin
