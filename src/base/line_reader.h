#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

// Reads one file front to back and hands out one line at a time, so memory stays bounded by
// the longest line plus one chunk however large the file. Lines are split on the line-feed
// byte only: a carriage return before it stays at the end of the line, two line feeds give an
// empty line, and a last line without a line feed is still a line. Ill-formed UTF-8 is
// repaired to U+FFFD, so every line handed out is valid UTF-8.
class LineReader {
public:
    static constexpr std::size_t kDefaultChunkSize = 1 << 20;

    // Opens a regular file for reading; nothing when it cannot be opened or is not a regular
    // file (a folder or a pipe named like a transcript). With a byte limit, reading stops
    // there, as if the file ended: a file that grows while it is read gives the same lines to
    // every reader that uses the same limit.
    static std::optional<LineReader> open(const std::string& path,
                                          std::size_t chunkSize = kDefaultChunkSize,
                                          std::optional<std::uint64_t> byteLimit = std::nullopt);

    LineReader(LineReader&& other) noexcept;
    LineReader& operator=(LineReader&& other) noexcept;
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader();

    // The next line without its line feed, or nothing when the file is exhausted. The view is
    // valid until the next call. A read error ends the file early.
    std::optional<std::string_view> nextLine();

    // Size of the file when it was opened.
    std::uint64_t sizeAtOpen() const { return sizeAtOpen_; }
    // Reads no further than the size the file had when it was opened; call before reading.
    void limitToSizeAtOpen() { remaining_ = sizeAtOpen_; }

    void close();

private:
    LineReader(int fd, std::size_t chunkSize, std::uint64_t sizeAtOpen,
               std::optional<std::uint64_t> byteLimit);
    bool readChunk();
    std::string_view handOut(std::string_view raw);

    int fd_ = -1;
    std::size_t chunkSize_;
    std::uint64_t sizeAtOpen_ = 0;
    std::optional<std::uint64_t> remaining_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // first byte not yet handed out
    std::size_t end_ = 0;    // one past the last byte read
    std::size_t scanned_ = 0;  // bytes from begin_ already known to hold no line feed
    bool atEOF_ = false;
    std::string repaired_;
};

}  // namespace tolvin
