/*
 * Cuts a file into complete lines from a byte offset on, giving each line's repaired text with its
 * byte range. The reader owns the descriptor that open positions, and readAvailableLines refills
 * one buffer from it, returning lines as their newlines turn up. An unfinished last line stays in
 * the buffer and is not returned. End of file is remembered, so text appended later needs a new
 * reader.
 */
#include "closeout/engine/closeout_tail_reader.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/files/regular_file.h"
#include "base/text/text.h"

namespace tolvin {

std::optional<CloseoutTailReader> CloseoutTailReader::open(const std::string& path,
                                                           std::int64_t startOffset,
                                                           std::int64_t chunkSize) {
    // Not opened for whatever reason, the tail is not mapped now; the next due map reads it.
    std::optional<OpenedRegularFile> file = openRegularFileForReading(path).file;
    if (!file) return std::nullopt;
    std::int64_t offset = startOffset > 0 ? startOffset : 0;
    if (offset > 0 && ::lseek(file->fd(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return std::nullopt;
    }
    // At least one byte, since a read of zero bytes returns 0 and would pass for the end of the
    // file.
    std::size_t size = chunkSize > 0 ? static_cast<std::size_t>(chunkSize) : 1;
    return CloseoutTailReader(file->release(), offset, size);
}

CloseoutTailReader::CloseoutTailReader(CloseoutTailReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      offset_(other.offset_),
      chunkSize_(other.chunkSize_),
      buffer_(std::move(other.buffer_)),
      begin_(other.begin_),
      scanned_(other.scanned_),
      atEOF_(other.atEOF_) {}

CloseoutTailReader& CloseoutTailReader::operator=(CloseoutTailReader&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        offset_ = other.offset_;
        chunkSize_ = other.chunkSize_;
        buffer_ = std::move(other.buffer_);
        begin_ = other.begin_;
        scanned_ = other.scanned_;
        atEOF_ = other.atEOF_;
    }
    return *this;
}

CloseoutTailReader::~CloseoutTailReader() {
    close();
}

void CloseoutTailReader::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::vector<TailLine> CloseoutTailReader::readAvailableLines() {
    std::vector<TailLine> lines;
    for (;;) {
        // The scanned_ bytes after begin_ are known to hold no newline, so a long line is not
        // searched again after each refill.
        std::size_t newline = buffer_.find('\n', begin_ + scanned_);
        if (newline != std::string::npos) {
            std::size_t length = newline - begin_;
            std::int64_t start = offset_;
            // Offsets count the file's raw bytes, not the repaired text: "abc" at offset 100 gives
            // start 100, end 103 (its newline) and offset_ 104.
            offset_ += static_cast<std::int64_t>(length) + 1;
            lines.push_back(
                TailLine{text::repairUtf8(std::string_view(buffer_).substr(begin_, length)), start,
                         offset_ - 1});
            begin_ = newline + 1;
            scanned_ = 0;
            continue;
        }
        scanned_ = buffer_.size() - begin_;
        // An unfinished line of kMaxBufferedLine bytes or more stops the reading; the lines before
        // it are still returned.
        if (atEOF_ || fd_ < 0 || scanned_ >= kMaxBufferedLine) break;

        // offset_ and scanned_ need no change here: both refer to the byte at begin_, which only
        // moves to the front.
        buffer_.erase(0, begin_);
        begin_ = 0;
        std::size_t kept = buffer_.size();
        buffer_.resize(kept + chunkSize_);
        ssize_t got;
        do {
            got = ::read(fd_, buffer_.data() + kept, chunkSize_);
        } while (got < 0 && errno == EINTR);
        // Cut back to the bytes received, or the zeros added by the resize would be taken for file
        // text.
        buffer_.resize(kept + (got > 0 ? static_cast<std::size_t>(got) : 0));
        if (got <= 0) atEOF_ = true;  // a read error ends the lines as the end of file would
    }
    return lines;
}

}  // namespace tolvin
