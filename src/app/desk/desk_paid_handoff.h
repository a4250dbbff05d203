#pragma once

// The cloud handoff a user paid for stays on offer after the chat goes on: the prompt carries
// it followed by what the chat said since, and the desk says how much that is, until a newer
// handoff covers more of the chat.

#include <cstdint>
#include <string>

namespace tolvin::desk::DeskPaidHandoff {

// More text than this after the handoff is pointed to in the transcript rather than carried:
// a fresh chat gets the prompt as one command-line argument, which the system bounds.
inline constexpr std::int64_t kCarriedBytesLimit = 65536;

// What follows the handoff in the prompt: the transcript's whole lines from `covers` on, or,
// when they come to more than the limit, where in the transcript they begin. Empty when the
// handoff covers the whole transcript.
std::string laterText(const std::string& transcriptPath, std::int64_t covers,
                      std::int64_t transcriptSize);

// "384 bytes of the chat came after this handoff; ...", saying whether the prompt carries that
// text or points to it.
std::string afterLine(std::int64_t bytesAfter);

}  // namespace tolvin::desk::DeskPaidHandoff
