#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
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
    // file (a folder or a pipe named like a transcript). Throws std::system_error when the
    // process is refused a descriptor or memory to open it. With a byte limit, reading stops
    // there, as if the file ended: a file that grows while it is read gives the same lines to
    // every reader that uses the same limit.
    static std::optional<LineReader> open(const std::string& path,
                                          std::size_t chunkSize = kDefaultChunkSize,
                                          std::optional<std::uint64_t> byteLimit = std::nullopt);

    // Hands out only the lines that start at a byte offset in [begin, end), reading no byte at
    // or past `limit`: a file cut into consecutive ranges gives each line to exactly one range,
    // so ranges can be read on different threads. Nothing when the file cannot be opened; a
    // refused open throws, as for open.
    static std::optional<LineReader> openRange(const std::string& path, std::uint64_t begin,
                                               std::uint64_t end, std::uint64_t limit,
                                               std::size_t chunkSize = kDefaultChunkSize);

    // Every line handed out is followed by at least this many readable bytes, so a parser that
    // reads ahead in blocks can work on it in place.
    static constexpr std::size_t kReadablePadding = 64;

    LineReader(LineReader&& other) noexcept;
    LineReader& operator=(LineReader&& other) noexcept;
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader();

    // The next line without its line feed, or nothing when the file is exhausted. The view is
    // valid until the next call. A read error ends the file early (see readFailed). Throws
    // std::bad_alloc when the memory to hold a line within the length limit, or to read one
    // more chunk, is refused: that says nothing of the file, whose rest is then not read.
    std::optional<std::string_view> nextLine();

    // Lines longer than this many bytes are not held: their bytes are read past and they come
    // out as empty lines flagged by `lineWasDropped`. Only the length drops a line; a line the
    // process has no memory for fails the read (nextLine throws).
    void limitLineLength(std::size_t maxBytes) { maxLineBytes_ = maxBytes; }
    // Whether the line last handed out was dropped for its length.
    bool lineWasDropped() const { return dropped_; }

    // Hands lines out as they were read, ill-formed UTF-8 and all: for a caller whose parser
    // checks every line anyway and repairs (`text::repairUtf8`) only the few it rejects.
    void leaveUtf8Unchecked() { checkUtf8_ = false; }

    // Whether a read failed (an I/O error): the lines handed out end before the file does.
    bool readFailed() const { return failed_; }

    // Size of the file when it was opened.
    std::uint64_t sizeAtOpen() const { return sizeAtOpen_; }

    void close();

  private:
    LineReader(int fd, std::size_t chunkSize, std::uint64_t sizeAtOpen,
               std::optional<std::uint64_t> byteLimit);
    bool readChunk();
    std::optional<std::string_view> handOut(std::string_view raw);
    void startDropping();
    void lookAheadForLineEnd();
    std::optional<std::string_view> dropLine();

    int fd_ = -1;
    std::size_t chunkSize_;
    std::uint64_t sizeAtOpen_ = 0;
    std::optional<std::uint64_t> remaining_;
    // Bytes read but not yet handed out. Not zero-filled, and kept for the thread's next reader
    // when this one closes: allocating and faulting in a fresh megabyte for every file (or
    // range) costs more than reading it.
    struct FreeBytes {
        void operator()(char* bytes) const;
    };
    // Grown with realloc, which moves a large block by remapping its pages rather than copying
    // them, so a long line never has two copies in memory while its buffer grows.
    struct Buffer {
        std::unique_ptr<char, FreeBytes> bytes;
        std::size_t capacity = 0;
    };
    static Buffer& spareBuffer();
    static Buffer takeSpareBuffer();
    static void returnSpareBuffer(Buffer buffer);
    // Throws std::bad_alloc when the memory cannot be had.
    void reserve(std::size_t size);

    Buffer buffer_;
    std::size_t begin_ = 0;    // first byte not yet handed out
    std::size_t end_ = 0;      // one past the last byte read
    std::size_t scanned_ = 0;  // bytes from begin_ already known to hold no line feed
    bool atEOF_ = false;
    std::string repaired_;
    std::uint64_t nextLineStart_ = 0;      // file offset of the next line to hand out
    std::optional<std::uint64_t> stopAt_;  // hand out no line starting at or past this offset
    std::size_t maxLineBytes_ = std::numeric_limits<std::size_t>::max();
    bool dropping_ = false;  // reading past the rest of a line that is not held
    bool dropped_ = false;
    bool lookedAhead_ = false;  // the current line's end has been looked for
    bool checkUtf8_ = true;
    bool failed_ = false;
};

// For tests: while one lives, the line readers' requests for room after the first `allowed` are
// refused, as in a process at its limit of memory. One at a time.
class LineReaderRoomRefused {
  public:
    explicit LineReaderRoomRefused(int allowed);
    ~LineReaderRoomRefused();
    LineReaderRoomRefused(const LineReaderRoomRefused&) = delete;
    LineReaderRoomRefused& operator=(const LineReaderRoomRefused&) = delete;
};

}  // namespace tolvin
