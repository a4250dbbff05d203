#include "base/files/file_pieces.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/files/regular_file.h"
#include "base/processes/resource_failure.h"

namespace tolvin {

std::optional<FilePieces> FilePieces::open(const std::string& path) {
    RegularFileOpening opening = openRegularFileForReading(path);
    throwIfResourceErrno(opening.error, "cannot open " + path);
    if (!opening.file) return std::nullopt;
    const std::int64_t size = opening.file->sizeWhenOpened();
    return FilePieces(opening.file->release(), size);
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
