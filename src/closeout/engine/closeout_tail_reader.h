#pragma once

// Reads the complete lines a transcript holds after a byte offset, each with its byte range.
// A last line without its newline is not returned: it is still being written, and a later
// pass reads it whole.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvin {

struct TailLine {
    std::string text;  // without the newline; ill-formed UTF-8 repaired to U+FFFD
    std::int64_t byteStart = 0;
    std::int64_t byteEnd = 0;  // the offset of the terminating newline (inclusive)
    bool operator==(const TailLine&) const = default;
};

class CloseoutTailReader {
  public:
    static constexpr std::int64_t kDefaultChunkSize = 1 << 20;
    // A line is given up on once this much of it is buffered without a newline.
    static constexpr std::size_t kMaxBufferedLine = 67108865;

    // A reader positioned at `startOffset` (a negative offset counts as 0), or nothing when
    // the path is not a regular file that can be opened or the offset cannot be reached.
    static std::optional<CloseoutTailReader> open(const std::string& path, std::int64_t startOffset,
                                                  std::int64_t chunkSize = kDefaultChunkSize);

    CloseoutTailReader(CloseoutTailReader&& other) noexcept;
    CloseoutTailReader& operator=(CloseoutTailReader&& other) noexcept;
    CloseoutTailReader(const CloseoutTailReader&) = delete;
    CloseoutTailReader& operator=(const CloseoutTailReader&) = delete;
    ~CloseoutTailReader();

    // Every complete line from the reader's position to the current end of the file, in file
    // order. Once the end has been met it stays met: a second call returns nothing new. A read
    // error ends the lines there.
    std::vector<TailLine> readAvailableLines();
    void close();

  private:
    CloseoutTailReader(int fd, std::int64_t offset, std::size_t chunkSize)
        : fd_(fd), offset_(offset), chunkSize_(chunkSize) {}

    int fd_;
    std::int64_t offset_;  // file offset of the first unreturned byte
    std::size_t chunkSize_;
    std::string buffer_;
    std::size_t begin_ = 0;    // first unreturned byte in buffer_
    std::size_t scanned_ = 0;  // bytes from begin_ known to hold no newline
    bool atEOF_ = false;
};

}  // namespace tolvin
