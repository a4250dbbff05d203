#include "base/files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace tolvin {

OpenedRegularFile::OpenedRegularFile(OpenedRegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), sizeWhenOpened_(other.sizeWhenOpened_) {}

OpenedRegularFile& OpenedRegularFile::operator=(OpenedRegularFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        sizeWhenOpened_ = other.sizeWhenOpened_;
    }
    return *this;
}

OpenedRegularFile::~OpenedRegularFile() {
    if (fd_ >= 0) ::close(fd_);  // a failed close of a file only read loses nothing
}

int OpenedRegularFile::release() {
    return std::exchange(fd_, -1);
}

std::optional<OpenedRegularFile> openRegularFileForReading(const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    OpenedRegularFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), 0);
    if (file.fd() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return OpenedRegularFile(file.release(), info.st_size);
}

}  // namespace tolvin
