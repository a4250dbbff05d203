#pragma once

// A per-chat lock for the writers of a closeout store (the warming pass, the primer and the
// valve), held around "reload, merge, save" so that none of them loses the records another
// just saved. The save itself stays atomic, so readers need no lock; only a loader that finds
// the store unreadable takes it, to set the chat's folder aside. The lock file lives in the
// base's ".locks" folder, not in the chat's folder: the loader may rename a chat's folder
// aside, and a lock inside it would then no longer keep out a writer arriving after.
//
// The lock belongs to its open file, so a second open of the same lock conflicts even within
// one process: a holder hands its lock to CloseoutStore::load rather than loading plainly.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/files/file_lock.h"

namespace tolvin {

class CloseoutStoreLock {
  public:
    static constexpr std::chrono::milliseconds kPollInterval{50};

    // "<base>/.locks/<sessionId>.lock"; nothing for an unsafe session id.
    static std::optional<std::string> lockPath(std::string_view sessionId, const std::string& base);

    // Waits until the chat's lock is held; nothing for an unsafe session id, a lock file that
    // cannot be made, or a stop raised while another writer holds it.
    static std::optional<CloseoutStoreLock> acquire(std::string_view sessionId,
                                                    const std::string& base,
                                                    std::stop_token stop = {});
    // The same, without waiting: nothing also while another holder keeps the lock.
    static std::optional<CloseoutStoreLock> tryAcquire(std::string_view sessionId,
                                                       const std::string& base);

    // The chat and the store base the lock is held for.
    const std::string& sessionId() const { return sessionId_; }
    const std::string& base() const { return base_; }

  private:
    CloseoutStoreLock(ExclusiveFileLock lock, std::string sessionId, std::string base)
        : lock_(std::move(lock)), sessionId_(std::move(sessionId)), base_(std::move(base)) {}
    ExclusiveFileLock lock_;
    std::string sessionId_;
    std::string base_;
};

}  // namespace tolvin
