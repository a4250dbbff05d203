#pragma once

// Each chat's readiness inputs from its closeout store, kept with the identity of the store
// file they were read from, so that an unchanged store is not read and decoded again each time
// its feed row is rebuilt. The answer is always what a read-only load of the store would give
// at that moment.

#include <optional>
#include <string>
#include <unordered_map>

#include "base/files/file_attributes.h"
#include "base/files/file_system.h"
#include "daemon/signals/session_signals.h"

namespace tolvin {

class CloseoutReadinessCache {
  public:
    // A store modified this close to the reading may be rewritten within the same timestamp
    // tick, into the same reused inode at the same size, and look unchanged; its reading is
    // not kept.
    static constexpr double kRecentWriteSeconds = 2.0;

    // The chat's store inputs; read from disk unless the store file is the one read before.
    // `now` is the reading's instant.
    std::optional<PromptStateSnapshot::StoreInputs> storeInputs(const std::string& sessionId,
                                                                const std::string& storeBase,
                                                                const FileSystem& fm, double now);

    // Drops the readings of chats for which `isKnown` is false.
    template <typename IsKnown>
    void retainOnly(IsKnown isKnown) {
        std::erase_if(entries_, [&](const auto& entry) { return !isKnown(entry.first); });
    }
    std::size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        std::string storePath;
        FileIdentity identity;
        std::optional<PromptStateSnapshot::StoreInputs> inputs;
    };
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace tolvin
