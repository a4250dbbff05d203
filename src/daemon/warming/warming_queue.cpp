#include "daemon/warming/warming_queue.h"

#include <algorithm>
#include <utility>

namespace tolvin {

WarmingQueue::EnqueueResult WarmingQueue::enqueue(WarmingEntry entry) {
    auto waiting = std::find_if(pending_.begin(), pending_.end(), [&](const WarmingEntry& e) {
        return e.sessionId == entry.sessionId;
    });
    if (waiting != pending_.end()) {
        if (entry.lastActivity > waiting->lastActivity) {
            waiting->lastActivity = entry.lastActivity;
        }
        return EnqueueResult::merged;
    }
    if (queuedSessionIds_.contains(entry.sessionId)) return EnqueueResult::dropped;
    queuedSessionIds_.insert(entry.sessionId);
    pending_.push_back(std::move(entry));
    return EnqueueResult::appended;
}

std::optional<WarmingEntry> WarmingQueue::nextPending() {
    if (pending_.empty()) return std::nullopt;
    auto candidate = pending_.begin();
    for (auto it = std::next(candidate); it != pending_.end(); ++it) {
        if (it->lastActivity > candidate->lastActivity) candidate = it;
    }
    WarmingEntry next = std::move(*candidate);
    pending_.erase(candidate);
    return next;
}

void WarmingQueue::finish(const std::string& sessionId) {
    queuedSessionIds_.erase(sessionId);
}

void WarmingQueue::clearPending() {
    for (const WarmingEntry& entry : pending_) queuedSessionIds_.erase(entry.sessionId);
    pending_.clear();
}

}  // namespace tolvin
