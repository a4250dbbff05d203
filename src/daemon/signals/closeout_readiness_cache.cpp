#include "daemon/signals/closeout_readiness_cache.h"

#include <cmath>

#include "closeout/store/closeout_store.h"

namespace tolvin {

namespace {

bool writtenRecently(const FileIdentity& identity, double now) {
    const double modified = static_cast<double>(identity.modifiedSeconds) +
                            static_cast<double>(identity.modifiedNanoseconds) / 1e9;
    return std::fabs(now - modified) < CloseoutReadinessCache::kRecentWriteSeconds;
}

}  // namespace

std::optional<PromptStateSnapshot::StoreInputs> CloseoutReadinessCache::storeInputs(
    const std::string& sessionId, const std::string& storeBase, const FileSystem& fm, double now) {
    const std::optional<std::string> folder = CloseoutStore::directory(sessionId, storeBase);
    if (!folder) return std::nullopt;
    const std::string storePath = joinPath(*folder, CloseoutStore::kFileName);
    // The identity is taken before the read: a store replaced in between is read in its new
    // version under the old identity, and read again next time.
    const std::optional<FileIdentity> identity = fm.identity(storePath);
    if (!identity) {
        // Most chats have none. A store made after this look is read at the row's next build.
        entries_.erase(sessionId);
        return std::nullopt;
    }
    const auto known = entries_.find(sessionId);
    if (known != entries_.end() && known->second.storePath == storePath &&
        known->second.identity == *identity) {
        return known->second.inputs;
    }
    std::optional<PromptStateSnapshot::StoreInputs> inputs =
        PromptStateSnapshot::loadStoreInputs(sessionId, storeBase, fm);
    if (!writtenRecently(*identity, now)) {
        entries_.insert_or_assign(sessionId, Entry{storePath, *identity, inputs});
    } else {
        entries_.erase(sessionId);
    }
    return inputs;
}

}  // namespace tolvin
