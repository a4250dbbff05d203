#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "synth/rng.h"

namespace tolvin::bench {

// Large blocks of made-up text built once per history; every long value of the history is a
// slice of one of them, so writing a gigabyte costs copies rather than text generation.
class TextPools {
  public:
    explicit TextPools(Rng& rng);

    // Prose with line breaks, quotes, back-ticks and some non-ASCII letters and symbols.
    std::string_view prose(Rng& rng, std::size_t bytes) const { return slice(prose_, rng, bytes); }
    // Source-code-like lines with tabs, quotes and backslashes.
    std::string_view code(Rng& rng, std::size_t bytes) const { return slice(code_, rng, bytes); }
    // Base64 characters, a multiple of 4 of them.
    std::string_view base64(Rng& rng, std::size_t chars) const;
    std::string_view word(Rng& rng) const { return words_[rng.below(words_.size())]; }

  private:
    // A slice of about `bytes` bytes that starts and ends on UTF-8 character boundaries.
    static std::string_view slice(const std::string& pool, Rng& rng, std::size_t bytes);

    std::vector<std::string> words_;
    std::string prose_;
    std::string code_;
    std::string base64_;
};

}  // namespace tolvin::bench
