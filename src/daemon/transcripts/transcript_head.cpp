#include "daemon/transcripts/transcript_head.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "base/files/regular_file.h"
#include "base/hashing/sha256.h"

namespace tolvin {
namespace {

// Sixteen hexadecimal digits tell a replaced file from a grown one; the full digest would only
// make the scratch file larger.
constexpr std::size_t kFingerprintDigits = 16;

// Reads up to `bytes` (at most kMaxBytes) first bytes of the file into `buffer`: how many there
// were, fewer at its end; nothing when it cannot be opened or read.
std::optional<std::int64_t> readFirstBytes(const std::string& path, std::int64_t bytes,
                                           char* buffer) {
    // Not opened, refused a descriptor included, the head is not known: never taken as another.
    const std::optional<OpenedRegularFile> file = openRegularFileForReading(path).file;
    if (!file) return std::nullopt;
    std::int64_t got = 0;
    while (got < bytes) {
        const ssize_t n =
            ::pread(file->fd(), buffer + got, static_cast<std::size_t>(bytes - got), got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += n;
    }
    return got;
}

std::string fingerprintOf(const char* bytes, std::int64_t count) {
    return sha256Hex(std::string_view(bytes, static_cast<std::size_t>(count)))
        .substr(0, kFingerprintDigits);
}

}  // namespace

std::optional<TranscriptHead> TranscriptHead::read(const std::string& path, std::int64_t bytes) {
    bytes = std::min(bytes, kMaxBytes);
    if (bytes <= 0) return std::nullopt;
    char buffer[kMaxBytes];
    const std::optional<std::int64_t> got = readFirstBytes(path, bytes, buffer);
    if (!got || *got < bytes) return std::nullopt;
    return TranscriptHead{bytes, fingerprintOf(buffer, bytes)};
}

std::optional<bool> TranscriptHead::stillBegins(const std::string& path) const {
    if (bytes <= 0 || bytes > kMaxBytes) return false;
    char buffer[kMaxBytes];
    const std::optional<std::int64_t> got = readFirstBytes(path, bytes, buffer);
    if (!got) return std::nullopt;
    return *got == bytes && fingerprintOf(buffer, bytes) == fingerprint;
}

}  // namespace tolvin
