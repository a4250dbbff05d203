#include "daemon/transcripts/tail_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/files/regular_file.h"
#include "base/processes/resource_failure.h"
#include "base/text/text.h"

namespace tolvin {

std::optional<TailReader> TailReader::open(const std::string& path, std::int64_t startOffset,
                                           std::size_t chunkSize) {
    if (startOffset < 0 || chunkSize == 0) return std::nullopt;
    // Regular files only, as the meter reads: a transcript that links to a device such as
    // /dev/urandom never ends and never holds a line feed for long, so it would keep a reader
    // busy for ever.
    RegularFileOpening opening = openRegularFileForReading(path);
    throwIfResourceErrno(opening.error, "cannot open " + path);  // not the file's matter
    if (!opening.file) return std::nullopt;
    OpenedRegularFile& file = *opening.file;
    // Positioning failed is handled like a failure to open: every line handed out must lie
    // after the start offset, and the caller already skips a file without a reader.
    if (startOffset > 0 && ::lseek(file.fd(), static_cast<off_t>(startOffset), SEEK_SET) < 0) {
        return std::nullopt;
    }
    return TailReader(file.release(), startOffset, chunkSize);
}

TailReader::TailReader(int fd, std::int64_t startOffset, std::size_t chunkSize)
    : fd_(fd), chunkSize_(chunkSize), offset_(startOffset) {}

TailReader::TailReader(TailReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      chunkSize_(other.chunkSize_),
      offset_(other.offset_),
      atEOF_(other.atEOF_),
      stopAt_(other.stopAt_),
      buffer_(std::move(other.buffer_)),
      capacity_(std::exchange(other.capacity_, 0)),
      begin_(other.begin_),
      end_(other.end_),
      scanned_(other.scanned_) {}

TailReader& TailReader::operator=(TailReader&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        chunkSize_ = other.chunkSize_;
        offset_ = other.offset_;
        atEOF_ = other.atEOF_;
        stopAt_ = other.stopAt_;
        buffer_ = std::move(other.buffer_);
        capacity_ = std::exchange(other.capacity_, 0);
        begin_ = other.begin_;
        end_ = other.end_;
        scanned_ = other.scanned_;
    }
    return *this;
}

namespace {

// A reader's buffer up to this size is kept for the thread's next reader: allocating and
// faulting in a fresh megabyte for every transcript costs more than reading most of them. A
// buffer that holds a chunk and the start of a line shorter than a chunk, grown by doubling,
// stays below it; one grown for longer lines is freed, as the engine's thread keeps its spare
// for good.
constexpr std::size_t kLargestSpareBuffer = 4 * TailReader::kChunkSize;

struct SpareBuffer {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
};

SpareBuffer& spareBuffer() {
    thread_local SpareBuffer spare;
    return spare;
}

}  // namespace

TailReader::~TailReader() {
    close();
    SpareBuffer& spare = spareBuffer();
    if (buffer_ && capacity_ <= kLargestSpareBuffer && capacity_ > spare.capacity) {
        spare = {std::move(buffer_), capacity_};
    }
}

bool TailReader::isFile(std::uint64_t device, std::uint64_t inode) const {
    struct stat info {};
    return fd_ >= 0 && ::fstat(fd_, &info) == 0 &&
           static_cast<std::uint64_t>(info.st_dev) == device &&
           static_cast<std::uint64_t>(info.st_ino) == inode;
}

void TailReader::close() {
    if (fd_ >= 0) ::close(fd_);  // a failure to close changes nothing we rely on
    fd_ = -1;
}

bool TailReader::readChunk() {
    if (fd_ < 0) {
        atEOF_ = true;
        return false;
    }
    // Keep the pending bytes at the front, then room for one chunk and the padding.
    const std::size_t pending = end_ - begin_;
    const std::size_t needed = pending + chunkSize_ + kReadablePadding;
    if (capacity_ == 0 && spareBuffer().capacity >= needed) {
        SpareBuffer& spare = spareBuffer();
        buffer_ = std::move(spare.bytes);
        capacity_ = std::exchange(spare.capacity, 0);
    }
    if (capacity_ < needed) {
        // Doubling keeps growth amortised; the ceiling keeps a line near the cap from
        // doubling the buffer far past what that line can need.
        const std::size_t ceiling = kPendingLineCap + 2 * chunkSize_ + kReadablePadding;
        const std::size_t grown = std::max(needed, std::min(2 * capacity_, ceiling));
        auto larger = std::make_unique_for_overwrite<char[]>(grown);
        if (pending > 0) std::memcpy(larger.get(), buffer_.get() + begin_, pending);
        buffer_ = std::move(larger);
        capacity_ = grown;
    } else if (begin_ > 0 && pending > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, pending);
    }
    begin_ = 0;
    end_ = pending;
    std::size_t want = chunkSize_;
    if (stopAt_) {
        // The file's position is where the pending bytes end.
        const std::int64_t left = *stopAt_ - (offset_ + static_cast<std::int64_t>(pending));
        if (left <= 0) {
            atEOF_ = true;
            return false;
        }
        want =
            static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(want)));
    }
    ssize_t got;
    do {
        got = ::read(fd_, buffer_.get() + end_, want);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {  // the end of the file, or a read error, which ends the pass the same way
        atEOF_ = true;
        return false;
    }
    end_ += static_cast<std::size_t>(got);
    std::memset(buffer_.get() + end_, 0, kReadablePadding);
    return true;
}

void TailReader::forEachAvailableLine(const Visitor& visit) {
    std::string repaired;
    while (true) {
        const char* start = buffer_.get() + begin_;
        const void* newline = end_ > begin_ + scanned_
                                  ? std::memchr(start + scanned_, '\n', end_ - begin_ - scanned_)
                                  : nullptr;
        if (newline != nullptr) {
            const auto length = static_cast<std::size_t>(static_cast<const char*>(newline) - start);
            const std::string_view line(start, length);
            begin_ += length + 1;
            scanned_ = 0;
            offset_ += static_cast<std::int64_t>(length) + 1;
            if (text::isValidUtf8(line)) {
                visit(line, true);
            } else {
                repaired = text::repairUtf8(line);
                visit(repaired, false);
            }
            continue;
        }
        scanned_ = end_ - begin_;
        if (atEOF_) return;
        if (end_ - begin_ > kPendingLineCap) return;
        readChunk();
    }
}

std::optional<std::string_view> TailReader::unterminatedTail() const {
    if (!atEOF_ || end_ <= begin_) return std::nullopt;
    return std::string_view(buffer_.get() + begin_, end_ - begin_);
}

void TailReader::takeUnterminatedTail() {
    if (!unterminatedTail()) return;
    offset_ += static_cast<std::int64_t>(end_ - begin_);
    begin_ = end_;
    scanned_ = 0;
}

std::vector<std::string> TailReader::readAvailableLines() {
    std::vector<std::string> lines;
    forEachAvailableLine([&](std::string_view line, bool) { lines.emplace_back(line); });
    return lines;
}

}  // namespace tolvin
