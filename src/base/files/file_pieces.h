#pragma once

// A regular file read from its start in pieces, for a reader that goes through a large file
// once: the file never stands whole in memory, and the one buffer is reused from piece to
// piece, so a read of many megabytes touches no fresh memory for them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

class FilePieces {
  public:
    // Nothing when `path` cannot be opened or is not a regular file (a folder, or a FIFO that
    // would block the reader). Throws std::system_error when the process is refused a
    // descriptor or memory to open it: the file may be there and whole.
    static std::optional<FilePieces> open(const std::string& path);

    FilePieces(FilePieces&& other) noexcept;
    FilePieces& operator=(FilePieces&& other) = delete;
    FilePieces(const FilePieces&) = delete;
    ~FilePieces();

    // The file's size when it was opened; the reads end wherever the file then ends.
    std::int64_t sizeWhenOpened() const { return sizeWhenOpened_; }
    // The next piece, valid until the next call; empty at the end of the file. Throws
    // std::system_error when a read fails.
    std::string_view next();

  private:
    FilePieces(int fd, std::int64_t size);

    static constexpr std::size_t kPieceBytes = 64 * 1024;
    int fd_ = -1;
    std::int64_t sizeWhenOpened_ = 0;
    std::unique_ptr<char[]> buffer_;
};

}  // namespace tolvin
