#include "meter/detail_candidate.h"

#include "base/text.h"

namespace tolvin {

namespace {
constexpr std::size_t kShortSessionIdLength = 8;
}  // namespace

std::string shortSessionId(const std::string& sessionId) {
    return std::string(text::graphemePrefix(sessionId, kShortSessionIdLength));
}

}  // namespace tolvin
