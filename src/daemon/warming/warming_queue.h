#pragma once

// The chats waiting for a warming pass and the order they are drained in: most recently active
// first, the earliest queued among equals. A chat is waiting (pending), in flight (its pass
// runs) or absent; it is never queued twice. Not synchronised: its owner serialises access.

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tolvin {

struct WarmingEntry {
    std::string sessionId;
    std::string transcriptPath;
    double lastActivity = 0;  // Unix seconds
    bool operator==(const WarmingEntry&) const = default;
};

class WarmingQueue {
  public:
    enum class EnqueueResult {
        appended,  // the chat now waits at the end of the queue
        merged,    // it was waiting already: it keeps its first path and the later activity
        dropped,   // its pass is running; a later growth queues it again
    };

    EnqueueResult enqueue(WarmingEntry entry);
    // Takes the waiting chat with the latest activity out of the queue; it stays in flight
    // until finish. Nothing when no chat waits.
    std::optional<WarmingEntry> nextPending();
    void finish(const std::string& sessionId);
    // Forgets every waiting chat; chats in flight stay so until finished.
    void clearPending();

    const std::vector<WarmingEntry>& pending() const { return pending_; }
    bool isQueued(const std::string& sessionId) const {
        return queuedSessionIds_.contains(sessionId);
    }

  private:
    std::vector<WarmingEntry> pending_;                 // in the order first queued
    std::unordered_set<std::string> queuedSessionIds_;  // waiting or in flight
};

}  // namespace tolvin
