#pragma once

// Reads a file's lines from its end towards its start, a window of bytes at a time, for a
// reader that wants the last line of some kind and should not read a long file from the front
// to find it. A line is what lies between line feeds, as LineReader splits them; a line that
// starts in a window is handed out with that window, however far past it the line runs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvin {

class LinesFromEnd {
  public:
    static constexpr std::size_t kDefaultWindow = 64 * 1024;

    // Over the first `size` bytes of the open file `fd` (not owned, not moved), reading no byte
    // before `size - maxBytes`: a line is handed out only when the byte before it was read, or
    // it starts the file. The first window is `window` bytes, and each one back twice the one
    // before it, up to `largestWindow` (never less than `window`): a reader that most often wants
    // only the last lines reads no more than those.
    LinesFromEnd(int fd, std::uint64_t size, std::uint64_t maxBytes,
                 std::size_t window = kDefaultWindow, std::size_t largestWindow = 0);

    // The lines that start in the next window back, in the file's order, each followed by at
    // least kReadablePadding readable bytes; views valid until the next call. Nothing once the
    // start of the file or the bound is reached, or a read fails.
    std::optional<std::vector<std::string_view>> previous();

    static constexpr std::size_t kReadablePadding = 64;

  private:
    // Makes room for `bytes` more in front of what is held.
    void reserveInFront(std::size_t bytes);
    bool readInFront(std::uint64_t from, std::size_t bytes);
    // The lines that start in [start_, readUpTo), the bytes just read.
    std::vector<std::string_view> linesStartingBefore(std::uint64_t readUpTo);

    int fd_;
    std::uint64_t floor_;  // no byte before this is read
    std::uint64_t start_;  // file offset of the first byte held
    std::uint64_t end_;    // file offset one past the bytes not yet handed out
    std::size_t window_;
    std::size_t largestWindow_;
    // Held bytes sit at the back of the buffer, before its padding, so that each read goes in
    // front of them without moving them.
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;  // without the padding
    std::size_t front_ = 0;     // index of the first byte held
};

}  // namespace tolvin
