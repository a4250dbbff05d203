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

}  // namespace

std::optional<TranscriptHead> TranscriptHead::read(const std::string& path, std::int64_t bytes) {
    bytes = std::min(bytes, kMaxBytes);
    if (bytes <= 0) return std::nullopt;
    const std::optional<OpenedRegularFile> file = openRegularFileForReading(path);
    if (!file) return std::nullopt;
    char buffer[kMaxBytes];
    std::int64_t got = 0;
    while (got < bytes) {
        const ssize_t n =
            ::pread(file->fd(), buffer + got, static_cast<std::size_t>(bytes - got), got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    if (got < bytes) return std::nullopt;
    const std::string digest = sha256Hex(std::string_view(buffer, static_cast<std::size_t>(bytes)));
    return TranscriptHead{bytes, digest.substr(0, kFingerprintDigits)};
}

}  // namespace tolvin
