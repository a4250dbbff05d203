#include "platform/local_model/local_model_context_memory.h"

#include <algorithm>
#include <cmath>

#include "base/numbers/saturating.h"

namespace tolvin {

using Read = LocalModelPromptRead::Read;

void LocalModelContextMemory::forModel(const Model& model) {
    if (holds(model)) return;
    *this = LocalModelContextMemory();
    model_ = model;
}

std::optional<std::int64_t> LocalModelContextMemory::context(
    const Model& model, std::optional<std::int64_t> stated) const {
    if (!holds(model) || !shown_ || shownUnder_ != stated) return stated;
    return stated ? std::min(*stated, *shown_) : shown_;
}

bool LocalModelContextMemory::overrulesStated(const Model& model,
                                              std::optional<std::int64_t> stated) const {
    return stated && context(model, stated) != stated;
}

void LocalModelContextMemory::learn(const Model& model, std::optional<std::int64_t> stated,
                                    const LocalModelProtocol::AnswerUsage& usage) {
    forModel(model);
    if (usage.read == Read::contradicted) return;
    // A request that held more than the context learnt shows the server was given another.
    if (shown_ && usage.total > *shown_) shown_.reset();
    if (heldUnder_ != stated) mostHeld_ = 0;
    heldUnder_ = stated;
    mostHeld_ = std::max(mostHeld_, usage.total);
    if (!usage.cutForLength) answersCountUsage_ = true;
    const auto showContext = [&](std::int64_t size) {
        if (shown_ && shownUnder_ == stated) size = std::min(size, *shown_);
        shown_ = size;
        shownUnder_ = stated;
    };
    if (usage.read == Read::whole) {
        wholeBytes_ = addSaturating(wholeBytes_, usage.promptBytes);
        wholeTokens_ = addSaturating(wholeTokens_, usage.prompt);
    }
    // A prompt shown cut fills the context: the server kept what it could of it, which is at least
    // half of any context these servers run with; a usage claiming less teaches nothing.
    if (usage.read == Read::shownCut && usage.total >= LocalModelPromptRead::kSmallestContext / 2) {
        showContext(usage.total);
    }
    if (!usage.cutForLength) return;
    // A cut that fills the same total as a cut of a prompt of other length shows the context: a
    // limit on the answer's length stops each prompt at its own length plus that limit, so
    // prompts of as many tokens (the same prompt cut again among them) reach one total under it.
    if (lastCutTotal_ == usage.total && lastCutPrompt_ != usage.prompt) showContext(usage.total);
    lastCutTotal_ = usage.total;
    lastCutPrompt_ = usage.prompt;
}

void LocalModelContextMemory::noteUsageCounted(const Model& model, bool counted) {
    forModel(model);
    answersCountUsage_ = counted;
}

std::int64_t LocalModelContextMemory::mostHeld(const Model& model,
                                               std::optional<std::int64_t> stated) const {
    return holds(model) && heldUnder_ == stated ? mostHeld_ : 0;
}

std::optional<std::int64_t> LocalModelContextMemory::tokensOf(const Model& model,
                                                              std::int64_t bytes) const {
    if (!holds(model) || wholeBytes_ <= 0 || wholeTokens_ <= 0) return std::nullopt;
    const double perByte = static_cast<double>(wholeTokens_) / static_cast<double>(wholeBytes_);
    return std::max<std::int64_t>(
        static_cast<std::int64_t>(std::ceil(static_cast<double>(bytes) * perByte)), 1);
}

void LocalModelContextMemory::stall(const Model& model, std::optional<std::int64_t> context,
                                    std::string reason) {
    forModel(model);
    stallReason_ = std::move(reason);
    stalledAt_ = context;
}

std::optional<std::string> LocalModelContextMemory::stalled(
    const Model& model, std::optional<std::int64_t> context) const {
    if (!holds(model) || !stallReason_ || stalledAt_ != context) return std::nullopt;
    return stallReason_;
}

}  // namespace tolvin
