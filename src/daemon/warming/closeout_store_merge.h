#pragma once

// "Reload, merge, save" for the three writers of a chat's closeout store: the warming pass,
// the primer and the valve. Each holds the chat's store lock from the reload to the save, so
// the dispatch records, cost records and pricing failures another writer saved meanwhile are
// on disk when it reloads, and no writer saves between that reload and its own save.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "base/files/file_system.h"
#include "closeout/store/closeout_store_state.h"

namespace tolvin::CloseoutStoreMerge {

// `state` with what only the valve writes, taken from the store on disk when there is one: the
// dispatch records, cost records, pricing failures and the cloud handoff. Every other field
// stays the state's.
CloseoutStoreState withRecordsOf(CloseoutStoreState state,
                                 const std::optional<CloseoutStoreState>& onDisk);

// What to save, made from the store on disk (nothing when there is none or it is unreadable).
using Merge = std::function<CloseoutStoreState(const std::optional<CloseoutStoreState>& onDisk)>;

// Under the chat's store lock: reloads the chat's store, saves what `merge` makes of it. False,
// with nothing saved, when the lock cannot be had (an unsafe session id, a lock file that cannot
// be made, or `stop` raised while another writer holds it), when the merged state belongs to
// another chat (whose lock is not held), when a store is in place that gave nothing (it could not
// be read, or could not be set aside), or when the save throws; saving without the lock, or over
// a store that was not read, could drop records. Never throws. What is saved keeps one failure
// record per degraded node of the tree, the latest, and none for a node that healed, and the
// latest failed handoff alone. Temporaries of the store that killed writers left in the chat's
// folder go before it is saved, however fresh, as the lock keeps every writer of the store out
// (regular files of this user alone, no link followed).
bool saveMerged(const std::string& sessionId, const std::string& storeBase, const FileSystem& fm,
                const Merge& merge, std::stop_token stop = {});

// A background pass's store saved over the chat's, keeping the records on disk.
bool savePassResult(const std::string& sessionId, const CloseoutStoreState& passStore,
                    const std::string& storeBase, const FileSystem& fm, std::stop_token stop = {});

}  // namespace tolvin::CloseoutStoreMerge
