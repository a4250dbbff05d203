#pragma once

// Whether a local model server read a whole prompt, by the usage its answer counts. A server may
// shorten a prompt to its context and answer what is left as if whole, saying so only in its own
// log; the usage is all that shows it.

#include <cstdint>
#include <optional>
#include <string>

namespace tolvin::LocalModelPromptRead {

// The context assumed where a server without a tokenizer states none: the smallest these servers
// are run with (Ollama's default in its earlier versions).
inline constexpr std::int64_t kSmallestContext = 2048;
// The most bytes of text a token of any of these servers' tokenizers stands for on average
// (about four in prose and code). A usage counting fewer tokens than a sixteenth of the prompt's
// bytes is no reading of it.
inline constexpr std::int64_t kMostBytesPerToken = 16;

enum class Read {
    whole,
    // Perhaps cut: nothing shows it whole (a prompt and usage above the room of a server
    // without a tokenizer).
    cut,
    // Shown cut: fewer tokens than the server's own count, or than the prompt's bytes allow.
    shownCut,
    // Shown cut, although the prompt fits what the server held before: the answers contradict
    // what was sent, and a smaller prompt would be no better.
    contradicted,
};

struct Prompt {
    std::int64_t bytes = 0;
    std::optional<std::int64_t> counted;  // by the server's tokenizer
    std::optional<std::int64_t> context;  // known: stated, or shown by answers
    // The most tokens one request was seen to hold whole or in part (0: none yet).
    std::int64_t mostHeld = 0;
    // What a chat template may add to the prompt (see templateAllowance).
    std::int64_t allowance = 0;
};

// Tokens a chat template may wrap around a prompt, which a server's context and usage count and
// its count of the prompt alone does not: role markers, and a default system prompt that can run
// to a few hundred tokens. In proportion to the context (a sixteenth, at least 128).
std::int64_t templateAllowance(std::optional<std::int64_t> context);

// The tokens within which a server without a tokenizer is known to have read a prompt whole.
// Each of these servers that shortens a prompt keeps at least half its context of it (it drops
// what overflows, or whole blocks of half the context), so a usage below half the context, less
// what a template may add, is a whole reading; above it, only the prompt's bytes can tell.
std::int64_t roomWithoutTokenizer(std::optional<std::int64_t> context);

// How the server read `prompt`, its answer counting `usagePrompt` prompt tokens. With the
// server's count, fewer tokens is a cut. Without it, a usage below a sixteenth of the bytes is a
// cut; otherwise a prompt whose bytes, with a template's allowance, fit the context is whole (a
// token stands for a byte or more), and any other is whole only with a usage within
// roomWithoutTokenizer. A cut of a prompt no larger than the server held before is a
// contradiction.
Read read(std::int64_t usagePrompt, const Prompt& prompt);

// The reason of a prompt whose usage contradicts what was sent.
std::string contradictionReason(const std::string& server, std::int64_t usagePrompt,
                                const Prompt& prompt);

}  // namespace tolvin::LocalModelPromptRead
