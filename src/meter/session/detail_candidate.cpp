#include "meter/session/detail_candidate.h"

#include <algorithm>

#include "base/text/text.h"

namespace tolvin {

namespace {
constexpr std::size_t kShortSessionIdLength = 8;

bool shownBefore(const DetailCandidate& a, const DetailCandidate& b) {
    if (a.usd != b.usd) return a.usd > b.usd;
    return text::lessStandard(a.text, b.text);
}
}  // namespace

DetailCandidates::DetailCandidates(std::initializer_list<DetailCandidate> candidates) {
    for (const DetailCandidate& candidate : candidates) push_back(candidate);
}

void DetailCandidates::push_back(DetailCandidate candidate) {
    // After every kept candidate it does not come before: a later candidate loses ties.
    auto place = std::upper_bound(kept_.begin(), kept_.end(), candidate, shownBefore);
    if (place == kept_.end() && kept_.size() >= kDetailLinesShown) return;
    kept_.insert(place, std::move(candidate));
    if (kept_.size() > kDetailLinesShown) kept_.pop_back();
}

std::string shortSessionId(const std::string& sessionId) {
    return std::string(text::graphemePrefix(sessionId, kShortSessionIdLength));
}

}  // namespace tolvin
