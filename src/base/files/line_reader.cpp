#include "base/files/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "base/files/regular_file.h"
#include "base/processes/resource_failure.h"
#include "base/text/text.h"

namespace tolvin {

std::optional<LineReader> LineReader::open(const std::string& path, std::size_t chunkSize,
                                           std::optional<std::uint64_t> byteLimit) {
    RegularFileOpening opening = openRegularFileForReading(path);
    // Out of descriptors or memory, the reader's caller cannot read this file nor perhaps the
    // next: it must not take it for one that is not there.
    throwIfResourceErrno(opening.error, "cannot open " + path);
    if (!opening.file) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(opening.file->sizeWhenOpened());
    return LineReader(opening.file->release(), std::max<std::size_t>(chunkSize, 1), size,
                      byteLimit);
}

std::optional<LineReader> LineReader::openRange(const std::string& path, std::uint64_t begin,
                                                std::uint64_t end, std::uint64_t limit,
                                                std::size_t chunkSize) {
    auto reader = open(path, chunkSize, limit);
    if (!reader || begin == 0) {
        if (reader) reader->stopAt_ = end;
        return reader;
    }
    // Start one byte early and drop the first line: it is either empty (the byte before
    // `begin` ends a line) or the tail of a line that started in an earlier range.
    const std::uint64_t start = begin - 1;
    if (start >= limit || ::lseek(reader->fd_, static_cast<off_t>(start), SEEK_SET) < 0) {
        reader->stopAt_ = 0;
        return reader;
    }
    reader->remaining_ = limit - start;
    reader->nextLineStart_ = start;
    reader->stopAt_ = std::numeric_limits<std::uint64_t>::max();
    (void)reader->nextLine();
    reader->stopAt_ = end;
    return reader;
}

LineReader::LineReader(int fd, std::size_t chunkSize, std::uint64_t sizeAtOpen,
                       std::optional<std::uint64_t> byteLimit)
    : fd_(fd),
      chunkSize_(chunkSize),
      sizeAtOpen_(sizeAtOpen),
      remaining_(byteLimit),
      buffer_(takeSpareBuffer()) {}

LineReader::LineReader(LineReader&& other) noexcept {
    *this = std::move(other);
}

LineReader& LineReader::operator=(LineReader&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        chunkSize_ = other.chunkSize_;
        sizeAtOpen_ = other.sizeAtOpen_;
        remaining_ = other.remaining_;
        buffer_ = std::move(other.buffer_);
        begin_ = other.begin_;
        end_ = other.end_;
        scanned_ = other.scanned_;
        atEOF_ = other.atEOF_;
        repaired_ = std::move(other.repaired_);
        nextLineStart_ = other.nextLineStart_;
        stopAt_ = other.stopAt_;
        maxLineBytes_ = other.maxLineBytes_;
        dropping_ = other.dropping_;
        dropped_ = other.dropped_;
        lookedAhead_ = other.lookedAhead_;
        checkUtf8_ = other.checkUtf8_;
        failed_ = other.failed_;
    }
    return *this;
}

LineReader::~LineReader() {
    close();
    returnSpareBuffer(std::move(buffer_));
}

namespace {

constexpr std::size_t kLargestSpareBuffer = 8 << 20;
// A line that grows past this (or past the length limit, when that is less) has its end looked
// for before it is read on, so a line too long to hold is passed over without being held first.
constexpr std::size_t kLookAheadFrom = 16 << 20;
constexpr std::size_t kLookAheadBlock = 64 << 10;

constexpr int kNoLimit = -1;
std::atomic<int> roomRequestsAllowed{kNoLimit};

// Takes one request for room from a test's limit, if there is one; false when none is left.
bool mayTakeRoom() {
    int left = roomRequestsAllowed.load(std::memory_order_relaxed);
    while (left != kNoLimit) {
        if (left == 0) return false;
        if (roomRequestsAllowed.compare_exchange_weak(left, left - 1)) return true;
    }
    return true;
}

}  // namespace

LineReaderRoomRefused::LineReaderRoomRefused(int allowed) {
    roomRequestsAllowed = allowed;
}

LineReaderRoomRefused::~LineReaderRoomRefused() {
    roomRequestsAllowed = kNoLimit;
}

LineReader::Buffer& LineReader::spareBuffer() {
    thread_local Buffer spare;
    return spare;
}

LineReader::Buffer LineReader::takeSpareBuffer() {
    return std::exchange(spareBuffer(), Buffer{});
}

void LineReader::returnSpareBuffer(Buffer buffer) {
    if (!buffer.bytes || buffer.capacity > kLargestSpareBuffer) return;
    Buffer& spare = spareBuffer();
    if (buffer.capacity > spare.capacity) spare = std::move(buffer);
}

void LineReader::FreeBytes::operator()(char* bytes) const {
    std::free(bytes);
}

void LineReader::reserve(std::size_t size) {
    if (!mayTakeRoom()) throw std::bad_alloc();
    if (buffer_.bytes && buffer_.capacity >= size) return;
    std::size_t capacity = std::max(size, buffer_.capacity * 2);
    void* grown = std::realloc(buffer_.bytes.get(), capacity);
    if (grown == nullptr && capacity > size) {
        capacity = size;
        grown = std::realloc(buffer_.bytes.get(), capacity);
    }
    if (grown == nullptr) throw std::bad_alloc();
    (void)buffer_.bytes.release();
    buffer_.bytes.reset(static_cast<char*>(grown));
    buffer_.capacity = capacity;
}

void LineReader::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool LineReader::readChunk() {
    std::size_t want = chunkSize_;
    if (remaining_) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *remaining_));
    if (want == 0 || fd_ < 0) return false;
    // Move the unread tail to the front before growing, so the buffer holds at most the
    // current line plus one chunk. A line that is not held keeps nothing.
    if (dropping_) {
        nextLineStart_ += end_ - begin_;
        begin_ = end_ = scanned_ = 0;
    } else if (begin_ > 0) {
        std::memmove(buffer_.bytes.get(), buffer_.bytes.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (!dropping_ && !lookedAhead_ && maxLineBytes_ < std::numeric_limits<std::size_t>::max() &&
        end_ >= std::min(kLookAheadFrom, maxLineBytes_)) {
        lookAheadForLineEnd();
        // It may have moved the reader on, closer to its byte limit.
        if (remaining_) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *remaining_));
        if (want == 0) return false;
    }
    // A line is dropped for its length only: a refused allocation is the process's want, and a
    // reader that went on past it would leave out lines nobody was told of.
    if (!dropping_ && end_ > maxLineBytes_) startDropping();
    reserve(end_ + want + kReadablePadding);  // end_ is 0 for a line read past
    ssize_t got;
    do {
        got = ::read(fd_, buffer_.bytes.get() + end_, want);
    } while (got < 0 && errno == EINTR);
    if (got < 0) failed_ = true;
    if (got <= 0) return false;
    end_ += static_cast<std::size_t>(got);
    if (remaining_) *remaining_ -= static_cast<std::uint64_t>(got);
    return true;
}

std::optional<std::string_view> LineReader::handOut(std::string_view raw) {
    if (!checkUtf8_ || text::isValidUtf8(raw)) return raw;
    repaired_ = text::repairUtf8(raw);
    repaired_.reserve(repaired_.size() + kReadablePadding);
    return repaired_;
}

// Reads past the rest of the current line instead of holding it, and gives back the memory it
// took.
void LineReader::startDropping() {
    dropping_ = true;
    nextLineStart_ += end_;
    begin_ = end_ = scanned_ = 0;
    const std::size_t small = chunkSize_ + kReadablePadding;
    if (buffer_.capacity > small) {
        if (void* shrunk = std::realloc(buffer_.bytes.get(), small)) {
            (void)buffer_.bytes.release();
            buffer_.bytes.reset(static_cast<char*>(shrunk));
            buffer_.capacity = small;
        }
    }
}

// Finds where the current line ends (its line feed, or the end of what may be read) without
// reading it into the buffer. A line longer than the limit is then read past at once.
void LineReader::lookAheadForLineEnd() {
    lookedAhead_ = true;
    const std::uint64_t here = nextLineStart_ + end_;  // the file offset the next read starts at
    const std::uint64_t stop =
        remaining_ ? here + *remaining_ : std::numeric_limits<std::uint64_t>::max();
    std::uint64_t at = here;
    char block[kLookAheadBlock];
    while (at < stop) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, stop - at));
        const ssize_t got = ::pread(fd_, block, want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failed_ = true;
        if (got <= 0) break;
        if (const void* found = std::memchr(block, '\n', static_cast<std::size_t>(got))) {
            at += static_cast<std::uint64_t>(static_cast<const char*>(found) - block);
            break;
        }
        at += static_cast<std::uint64_t>(got);
    }
    if (end_ + (at - here) <= maxLineBytes_) return;
    if (::lseek(fd_, static_cast<off_t>(at), SEEK_SET) < 0) return;  // read past it chunk by chunk
    startDropping();
    nextLineStart_ += at - here;
    if (remaining_) *remaining_ -= at - here;
}

// Ends a line that was read past rather than held: an empty line, flagged.
std::optional<std::string_view> LineReader::dropLine() {
    dropping_ = false;
    dropped_ = true;
    return std::string_view();
}

std::optional<std::string_view> LineReader::nextLine() {
    dropped_ = false;
    lookedAhead_ = false;
    if (stopAt_ && nextLineStart_ >= *stopAt_) return std::nullopt;
    while (true) {
        const char* start = buffer_.bytes.get() + begin_;
        const std::size_t unscanned = end_ - begin_ - scanned_;
        // memchr must not see the null data pointer of a buffer that has not grown yet.
        const void* found =
            unscanned == 0 ? nullptr : std::memchr(start + scanned_, '\n', unscanned);
        if (found != nullptr) {
            std::size_t length = static_cast<const char*>(found) - start;
            std::string_view line(start, length);
            begin_ += length + 1;
            scanned_ = 0;
            nextLineStart_ += length + 1;
            if (dropping_ || length > maxLineBytes_) return dropLine();
            return handOut(line);
        }
        scanned_ = end_ - begin_;
        if (atEOF_) {
            if (dropping_) {
                nextLineStart_ += end_ - begin_;
                begin_ = end_;
                scanned_ = 0;
                return dropLine();
            }
            if (begin_ == end_) return std::nullopt;
            std::string_view line(start, end_ - begin_);
            begin_ = end_;
            scanned_ = 0;
            nextLineStart_ += line.size();
            if (line.size() > maxLineBytes_) return dropLine();
            return handOut(line);
        }
        if (!readChunk()) atEOF_ = true;
    }
}

}  // namespace tolvin
