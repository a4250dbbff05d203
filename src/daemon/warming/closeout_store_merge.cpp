#include "daemon/warming/closeout_store_merge.h"

#include <exception>
#include <utility>

#include "closeout/store/closeout_store.h"
#include "closeout/store/closeout_store_lock.h"

namespace tolvin::CloseoutStoreMerge {

CloseoutStoreState withRecordsOf(CloseoutStoreState state,
                                 const std::optional<CloseoutStoreState>& onDisk) {
    if (onDisk) {
        state.dispatchRecords = onDisk->dispatchRecords;
        state.costRecords = onDisk->costRecords;
        state.pricingFailures = onDisk->pricingFailures;
        state.cloudHandoff = onDisk->cloudHandoff;
    }
    return state;
}

bool saveMerged(const std::string& sessionId, const std::string& storeBase, const FileSystem& fm,
                const Merge& merge, std::stop_token stop) {
    try {
        std::optional<CloseoutStoreLock> lock =
            CloseoutStoreLock::acquire(sessionId, storeBase, std::move(stop));
        if (!lock) return false;
        CloseoutStoreState merged = merge(CloseoutStore::load(*lock, fm));
        if (merged.sessionId != sessionId) return false;
        CloseoutStore::save(merged, storeBase, fm);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool savePassResult(const std::string& sessionId, const CloseoutStoreState& passStore,
                    const std::string& storeBase, const FileSystem& fm, std::stop_token stop) {
    return saveMerged(
        sessionId, storeBase, fm,
        [&passStore](const std::optional<CloseoutStoreState>& onDisk) {
            return withRecordsOf(passStore, onDisk);
        },
        std::move(stop));
}

}  // namespace tolvin::CloseoutStoreMerge
