#include "base/files/whole_file.h"

#include <unistd.h>

#include <cerrno>
#include <limits>

#include "base/files/oversized_file_log.h"
#include "base/files/regular_file.h"
#include "base/processes/resource_failure.h"

namespace tolvin {

namespace {

// Reads an opened regular file to its end, keeping at most `maxBytes`.
BoundedRead readOpened(const OpenedRegularFile& file, std::int64_t maxBytes) {
    BoundedRead result;
    if (file.sizeWhenOpened() > maxBytes) {
        result.tooLarge = true;
        return result;
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(file.sizeWhenOpened()) + kReadSpareBytes);
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
        if (n > 0) {
            if (static_cast<std::int64_t>(bytes.size()) + n > maxBytes) {
                result.tooLarge = true;
                return result;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            result.bytes = std::move(bytes);
            return result;
        } else if (errno != EINTR) {
            result.failure = fileFailureOf(errno);
            result.error = errno;
            return result;
        }
    }
}

}  // namespace

BoundedRead readWholeFileUpTo(const std::string& path, std::int64_t maxBytes) {
    const RegularFileOpening opening = openRegularFileForReading(path);
    if (!opening.file) return {std::nullopt, false, opening.failure, opening.error};
    return readOpened(*opening.file, maxBytes);
}

void throwIfRefused(const BoundedRead& read, const std::string& path) {
    if (read.failure == FileFailure::refused) {
        throwIfResourceErrno(read.error, "cannot read " + path);
    }
}

std::optional<std::string> readWholeFile(const std::string& path) {
    return readWholeFileUpTo(path, std::numeric_limits<std::int64_t>::max()).bytes;
}

void reportOversizedFile(const std::string& path, std::int64_t maxBytes) {
    // Readers ask again while the file is new (a version is trusted only once it settled) and
    // for more than one figure; the user is told once.
    OversizedFileLog::shared().skipped(path, maxBytes);
}

}  // namespace tolvin
