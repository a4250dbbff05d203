#include "base/files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include "base/processes/resource_failure.h"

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

FileFailure fileFailureOf(int error) {
    if (isResourceErrno(error)) return FileFailure::refused;
    if (error == ENOENT || error == ENOTDIR) return FileFailure::absent;
    return FileFailure::unreadable;
}

namespace {

struct OpensRefused {
    std::mutex mutex;
    std::string path;
    int error = 0;
    int times = 0;
};

OpensRefused& opensRefused() {
    static OpensRefused refused;
    return refused;
}

std::atomic<bool> anyOpenRefused{false};

// The errno a test has an open of `path` fail with, or 0.
int refusedByTest(const std::string& path) {
    if (!anyOpenRefused.load(std::memory_order_relaxed)) return 0;
    OpensRefused& refused = opensRefused();
    const std::lock_guard lock(refused.mutex);
    if (refused.times == 0 || path != refused.path) return 0;
    --refused.times;
    return refused.error;
}

RegularFileOpening failed(int error) {
    return {std::nullopt, fileFailureOf(error), error};
}

}  // namespace

RegularFileOpening openRegularFileForReading(const std::string& path) {
    if (path.find('\0') != std::string::npos) return {std::nullopt, FileFailure::unreadable, 0};
    if (const int error = refusedByTest(path); error != 0) return failed(error);
    OpenedRegularFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), 0);
    if (file.fd() < 0) return failed(errno);
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0) return failed(errno);
    if (!S_ISREG(info.st_mode)) return {std::nullopt, FileFailure::unreadable, 0};
    return {OpenedRegularFile(file.release(), info.st_size)};
}

RegularFileOpensRefused::RegularFileOpensRefused(std::string path, int error, int times) {
    OpensRefused& refused = opensRefused();
    const std::lock_guard lock(refused.mutex);
    refused.path = std::move(path);
    refused.error = error;
    refused.times = times;
    anyOpenRefused = true;
}

RegularFileOpensRefused::~RegularFileOpensRefused() {
    anyOpenRefused = false;
    OpensRefused& refused = opensRefused();
    const std::lock_guard lock(refused.mutex);
    refused.times = 0;
}

}  // namespace tolvin
