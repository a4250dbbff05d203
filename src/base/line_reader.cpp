#include "base/line_reader.h"

#include "base/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tolvin {

std::optional<LineReader> LineReader::open(const std::string& path, std::size_t chunkSize,
                                           std::optional<std::uint64_t> byteLimit) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return LineReader(fd, std::max<std::size_t>(chunkSize, 1), static_cast<std::uint64_t>(info.st_size),
                      byteLimit);
}

LineReader::LineReader(int fd, std::size_t chunkSize, std::uint64_t sizeAtOpen,
                       std::optional<std::uint64_t> byteLimit)
    : fd_(fd), chunkSize_(chunkSize), sizeAtOpen_(sizeAtOpen), remaining_(byteLimit) {}

LineReader::LineReader(LineReader&& other) noexcept { *this = std::move(other); }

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
    }
    return *this;
}

LineReader::~LineReader() { close(); }

void LineReader::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool LineReader::readChunk() {
    std::size_t want = chunkSize_;
    if (remaining_) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *remaining_));
    if (want == 0 || fd_ < 0) return false;
    // Move the unread tail to the front before growing, so the buffer holds at most the
    // current line plus one chunk.
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() < end_ + want) buffer_.resize(end_ + want);
    ssize_t got;
    do {
        got = ::read(fd_, buffer_.data() + end_, want);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    end_ += static_cast<std::size_t>(got);
    if (remaining_) *remaining_ -= static_cast<std::uint64_t>(got);
    return true;
}

std::string_view LineReader::handOut(std::string_view raw) {
    if (text::isValidUtf8(raw)) return raw;
    repaired_ = text::repairUtf8(raw);
    return repaired_;
}

std::optional<std::string_view> LineReader::nextLine() {
    while (true) {
        const char* start = buffer_.data() + begin_;
        const std::size_t unscanned = end_ - begin_ - scanned_;
        // memchr must not see the null data pointer of a buffer that has not grown yet.
        const void* found =
            unscanned == 0 ? nullptr : std::memchr(start + scanned_, '\n', unscanned);
        if (found != nullptr) {
            std::size_t length = static_cast<const char*>(found) - start;
            std::string_view line(start, length);
            begin_ += length + 1;
            scanned_ = 0;
            return handOut(line);
        }
        scanned_ = end_ - begin_;
        if (atEOF_) {
            if (begin_ == end_) return std::nullopt;
            std::string_view line(start, end_ - begin_);
            begin_ = end_;
            scanned_ = 0;
            return handOut(line);
        }
        if (!readChunk()) atEOF_ = true;
    }
}

}  // namespace tolvin
