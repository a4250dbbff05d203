#pragma once

// Every chat's closeout store under a base folder, for readers that only add up what the
// stores hold (the offer estimate, the saved-money ledger). Each file is decoded without
// judging its schema version and nothing is ever renamed, set aside or deleted: a damaged
// store is only left out, and the closeout store's own loader deals with it.

#include <string>
#include <vector>

#include "base/files/file_system.h"
#include "closeout/store/closeout_store_state.h"

namespace tolvin::CloseoutStoreScan {

// The decoded stores in the order the base lists its names; empty when the base cannot be
// listed. Names that are not chat folders (the pace file, the lock folder) yield nothing.
std::vector<CloseoutStoreState> readAll(const std::string& storeBase, const FileSystem& fm);

}  // namespace tolvin::CloseoutStoreScan
