#include "daemon/warming/closeout_store_merge.h"

#include <exception>
#include <utility>

#include "base/files/left_temporaries.h"
#include "closeout/store/closeout_store.h"
#include "closeout/store/closeout_store_lock.h"

namespace tolvin::CloseoutStoreMerge {
namespace {

// The lock is held only for a safe session id, so the chat has a folder name.
std::string storePath(const std::string& sessionId, const std::string& storeBase) {
    return joinPath(*CloseoutStore::directory(sessionId, storeBase), CloseoutStore::kFileName);
}

}  // namespace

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
        const std::optional<CloseoutStoreState> onDisk = CloseoutStore::load(*lock, fm);
        // A store still in place that gave nothing could not be read now, or could not be set
        // aside: saving over it would lose the records it holds.
        if (!onDisk && fm.exists(storePath(sessionId, storeBase))) return false;
        CloseoutStoreState merged = merge(onDisk);
        if (merged.sessionId != sessionId) return false;
        // A store saved before the records were kept to one per failed combination, and to the
        // latest failed handoff, holds one for every retry, healed or not; it sheds them at its
        // next save, whoever makes it.
        merged.keepReduceFailuresOfDegradedNodesOnly();
        merged.keepLatestGenerationFailureOnly();
        // A writer of the store killed between making its temporary and renaming it leaves the
        // temporary beside the store; the start of the loop removes such left ones, but a chat
        // saved for days between two starts would gather one per kill. Every writer of the store
        // holds this lock, so none of them is running: a temporary of any age is a left one.
        // Not through the file-system seam, which can neither tell a file's owner nor remove a
        // regular file alone, never a folder in its place.
        removeLeftTemporaries(storePath(sessionId, storeBase));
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
