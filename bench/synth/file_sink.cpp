/*
 * Collects writes in memory and passes them to a POSIX descriptor in large pieces. An fd_ of -1
 * marks a closed sink, so a second finish, including the destructor's, does nothing.
 */
#include "synth/file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tolvin::bench {
namespace {

constexpr std::size_t kBufferBytes = 1 << 20;

// Takes the error number as an argument because building the message could change errno.
[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
    throw std::runtime_error(std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace

FileSink::FileSink(const std::filesystem::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) fail("cannot create", path, errno);
    buffer_.reserve(kBufferBytes);
}

FileSink::~FileSink() {
    try {
        finish();
    } catch (...) {
    }
}

void FileSink::write(std::string_view bytes) {
    written_ += bytes.size();
    // Emptying the buffer first keeps it within its reserved size. A piece of 1 MiB or more then
    // goes straight out.
    if (buffer_.size() + bytes.size() > kBufferBytes) flush();
    if (bytes.size() >= kBufferBytes) {
        buffer_.append(bytes);
        flush();
        return;
    }
    buffer_.append(bytes);
}

void FileSink::flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", path_, errno);
        }
        // A write may take only part of the data, so the next one continues from there.
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
}

void FileSink::finish() {
    if (fd_ < 0) return;
    const int fd = fd_;
    try {
        flush();
    } catch (...) {
        // Cleared before the rethrow, so the destructor neither retries the flush nor closes the
        // descriptor twice.
        fd_ = -1;
        ::close(fd);
        throw;
    }
    fd_ = -1;
    if (::close(fd) != 0) fail("cannot close", path_, errno);
}

}  // namespace tolvin::bench
