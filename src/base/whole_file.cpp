/*
 * Reads a regular file to its end through one descriptor, giving all of its bytes or nothing.
 */
#include "base/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tolvin {

std::optional<std::string> readWholeFile(const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::nullopt;  // would name another file
    // With O_NONBLOCK, opening a FIFO that has no writer returns at once, and the S_ISREG check
    // then turns it away.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> contents;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(info.st_size));
        char buffer[1 << 16];
        while (true) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                bytes.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                // Set only at end of file, so a failed read never passes off partial bytes as the
                // whole.
                contents = std::move(bytes);
                break;
            } else if (errno != EINTR) {
                break;
            }
        }
    }
    ::close(fd);
    return contents;
}

}  // namespace tolvin
