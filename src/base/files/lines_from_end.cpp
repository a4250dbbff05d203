#include "base/files/lines_from_end.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tolvin {

LinesFromEnd::LinesFromEnd(int fd, std::uint64_t size, std::uint64_t maxBytes, std::size_t window,
                           std::size_t largestWindow)
    : fd_(fd),
      floor_(size > maxBytes ? size - maxBytes : 0),
      start_(size),
      end_(size),
      window_(std::max<std::size_t>(window, 1)),
      largestWindow_(std::max(window_, largestWindow)) {}

void LinesFromEnd::reserveInFront(std::size_t bytes) {
    if (front_ >= bytes) return;
    const std::size_t held = static_cast<std::size_t>(end_ - start_);
    if (held + bytes <= capacity_) {
        // What was handed out behind the held bytes makes room enough.
        std::memmove(buffer_.get() + capacity_ - held, buffer_.get() + front_, held);
        front_ = capacity_ - held;
        return;
    }
    const std::size_t capacity = std::max(capacity_ * 2, held + bytes);
    auto buffer = std::make_unique_for_overwrite<char[]>(capacity + kReadablePadding);
    std::memset(buffer.get() + capacity, 0, kReadablePadding);
    if (held > 0) std::memcpy(buffer.get() + capacity - held, buffer_.get() + front_, held);
    buffer_ = std::move(buffer);
    capacity_ = capacity;
    front_ = capacity - held;
}

bool LinesFromEnd::readInFront(std::uint64_t from, std::size_t bytes) {
    reserveInFront(bytes);
    char* into = buffer_.get() + front_ - bytes;
    std::size_t filled = 0;
    while (filled < bytes) {
        const ssize_t got =
            ::pread(fd_, into + filled, bytes - filled, static_cast<off_t>(from + filled));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // an error, or a file cut short meanwhile
        filled += static_cast<std::size_t>(got);
    }
    front_ -= bytes;
    return true;
}

std::vector<std::string_view> LinesFromEnd::linesStartingBefore(std::uint64_t readUpTo) {
    const char* held = buffer_.get() + front_;  // file offset start_
    std::vector<std::uint64_t> starts;
    if (start_ == 0) starts.push_back(0);
    const std::size_t scanned = static_cast<std::size_t>(readUpTo - start_);
    for (const char* at = held;
         (at = static_cast<const char*>(std::memchr(at, '\n', scanned - (at - held)))) != nullptr;
         ++at) {
        const std::uint64_t next = start_ + static_cast<std::uint64_t>(at - held) + 1;
        if (next < end_) starts.push_back(next);
    }
    std::vector<std::string_view> lines;
    lines.reserve(starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        std::uint64_t stop = i + 1 < starts.size() ? starts[i + 1] - 1 : end_;
        if (i + 1 == starts.size() && stop > starts[i] && held[stop - 1 - start_] == '\n') --stop;
        lines.emplace_back(held + (starts[i] - start_), static_cast<std::size_t>(stop - starts[i]));
    }
    if (!starts.empty()) end_ = starts.front();
    return lines;
}

std::optional<std::vector<std::string_view>> LinesFromEnd::previous() {
    if (start_ <= floor_) return std::nullopt;
    const std::uint64_t readUpTo = start_;
    const std::uint64_t from = std::max(floor_, start_ > window_ ? start_ - window_ : 0);
    if (!readInFront(from, static_cast<std::size_t>(readUpTo - from))) {
        floor_ = start_;  // nothing more is read
        return std::nullopt;
    }
    start_ = from;
    window_ = window_ > largestWindow_ / 2 ? largestWindow_ : window_ * 2;
    return linesStartingBefore(readUpTo);
}

}  // namespace tolvin
