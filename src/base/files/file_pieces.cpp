#include "base/files/file_pieces.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace tolvin {

std::optional<FilePieces> FilePieces::open(const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::nullopt;  // would name another file
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return FilePieces(fd, info.st_size);
}

FilePieces::FilePieces(int fd, std::int64_t size)
    : fd_(fd),
      sizeWhenOpened_(size),
      buffer_(std::make_unique_for_overwrite<char[]>(kPieceBytes)) {}

FilePieces::FilePieces(FilePieces&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      sizeWhenOpened_(other.sizeWhenOpened_),
      buffer_(std::move(other.buffer_)) {}

FilePieces::~FilePieces() {
    if (fd_ >= 0) ::close(fd_);
}

std::string_view FilePieces::next() {
    while (true) {
        const ssize_t n = ::read(fd_, buffer_.get(), kPieceBytes);
        if (n >= 0) return {buffer_.get(), static_cast<std::size_t>(n)};
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read");
    }
}

}  // namespace tolvin
