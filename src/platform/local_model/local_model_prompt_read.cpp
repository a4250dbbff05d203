/*
 * Judges from token counts whether a server took in a whole prompt. read() uses the server's own
 * count where there is one, and otherwise the prompt's bytes, then the context. A usage too small
 * for the prompt goes to shown(), which tells a plain cut from a contradiction by what one request
 * held before. No state is kept here: what was learnt earlier arrives in Prompt.
 */
#include "platform/local_model/local_model_prompt_read.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/numbers/saturating.h"

namespace tolvin::LocalModelPromptRead {
namespace {

// Whether the prompt fits what the server was seen to hold: then no context can have cut it.
bool fitsWhatWasHeld(std::int64_t promptTokensAtMost, const Prompt& prompt) {
    return prompt.mostHeld > 0 &&
           addSaturating(promptTokensAtMost, prompt.allowance) <= prompt.mostHeld;
}

Read shown(std::int64_t promptTokensAtMost, const Prompt& prompt) {
    return fitsWhatWasHeld(promptTokensAtMost, prompt) ? Read::contradicted : Read::shownCut;
}

}  // namespace

std::int64_t templateAllowance(std::optional<std::int64_t> context) {
    constexpr std::int64_t kLeast = 128;
    // A context of 8192 gives 512; one of 1024 would give 64 and is raised to 128.
    return std::max(kLeast, context.value_or(0) / 16);
}

std::int64_t roomWithoutTokenizer(std::optional<std::int64_t> context) {
    const std::int64_t size = context.value_or(kSmallestContext);
    // For 2048 this is 1024 less 128, so 896. The floor of 1 matters for tiny contexts, where the
    // allowance exceeds the half.
    return std::max<std::int64_t>(size / 2 - templateAllowance(size), 1);
}

Read read(std::int64_t usagePrompt, const Prompt& prompt) {
    if (prompt.counted) {
        return usagePrompt < *prompt.counted ? shown(*prompt.counted, prompt) : Read::whole;
    }
    // A token stands for a byte or more: the bytes bound the prompt's tokens from above.
    if (usagePrompt < prompt.bytes / kMostBytesPerToken) return shown(prompt.bytes, prompt);
    // With 3000 bytes and an allowance of 256, a context of 4096 has room even at one token a
    // byte.
    if (prompt.context && addSaturating(prompt.bytes, prompt.allowance) <= *prompt.context) {
        return Read::whole;
    }
    return usagePrompt <= roomWithoutTokenizer(prompt.context) ? Read::whole : Read::cut;
}

std::string contradictionReason(const std::string& server, std::int64_t usagePrompt,
                                const Prompt& prompt) {
    const std::string sent = prompt.counted
                                 ? fmt::format("{} tokens by its own count", *prompt.counted)
                                 : fmt::format("{} bytes", prompt.bytes);
    return fmt::format(
        "the local model server at {} read {} tokens of a prompt of {}, though it has held {} "
        "tokens in one request: its answers contradict what it was sent, so nothing more is "
        "sent to it until its context changes",
        server, usagePrompt, sent, prompt.mostHeld);
}

}  // namespace tolvin::LocalModelPromptRead
