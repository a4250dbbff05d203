#pragma once

// A fingerprint of a transcript's first bytes. A transcript that only grew still begins with the
// bytes read before; another file put in its place under the same name almost never does, and
// is then read again from its start.

#include <cstdint>
#include <optional>
#include <string>

namespace tolvin {

struct TranscriptHead {
    // A transcript's first line or two, which name its chat, its folder and its first instant.
    static constexpr std::int64_t kMaxBytes = 4096;

    std::int64_t bytes = 0;   // how many first bytes it covers
    std::string fingerprint;  // the start of their SHA-256, in hexadecimal

    bool operator==(const TranscriptHead&) const = default;

    // The head of the file's first `bytes` bytes (at most kMaxBytes); nothing when the file
    // cannot be opened or read, or holds fewer bytes.
    static std::optional<TranscriptHead> read(const std::string& path, std::int64_t bytes);

    // Whether the file still begins with the bytes this head was made of; nothing when it cannot
    // be opened or read right now, which tells nothing of what it holds. A file now shorter than
    // the head does not begin with them.
    std::optional<bool> stillBegins(const std::string& path) const;
};

}  // namespace tolvin
