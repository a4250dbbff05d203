#include "daemon/engine/scratch_file_read.h"

#include "daemon/engine/persisted_state.h"

namespace tolvin::ScratchFileRead {

bool isCurrentFor(std::int64_t stateVersion, const std::string& root,
                  const std::string& expectedRoot) {
    return stateVersion == PersistedState::currentVersion && root == expectedRoot;
}

}  // namespace tolvin::ScratchFileRead
