#pragma once

// Closeout stores written under a temporary store base, as the desk's readers find them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "closeout/store/closeout_store.h"
#include "closeout/store/closeout_store_state.h"
#include "support/temp_dir.h"

namespace tolvin::desk::testing {

// Rewrites the file in place (same inode) and puts its modification time back, as a copy
// that keeps times does: only its status-change time tells the new version from the old.
inline void rewriteKeepingModificationTime(const std::string& path, const std::string& bytes) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

inline CloseoutChunk chunk(std::string summary) {
    CloseoutChunk c;
    c.summary = std::move(summary);
    return c;
}

inline CloseoutTree::Level level(const std::vector<std::string>& summaries) {
    CloseoutTree::Level l;
    for (const auto& s : summaries) {
        CloseoutTree::Node node;
        node.summary = s;
        l.nodes.push_back(node);
    }
    return l;
}

inline CloseoutBakedArtifact artifact(std::string handoff, std::int64_t sourceTailOffset,
                                      bool passedChecks = true) {
    CloseoutBakedArtifact a;
    a.document.handoff = std::move(handoff);
    a.verdict.overallPass = passedChecks;
    a.sourceTailOffset = sourceTailOffset;
    return a;
}

class StoreBase {
  public:
    std::string base() const { return dir_.str() + "/closeout"; }
    std::string storePath(const std::string& id) const { return base() + "/" + id + "/store.json"; }
    void write(const CloseoutStoreState& state) const {
        dir_.write("closeout/" + state.sessionId + "/store.json", CloseoutStore::encode(state));
    }
    void writeRaw(const std::string& id, const std::string& bytes) const {
        dir_.write("closeout/" + id + "/store.json", bytes);
    }
    const tolvin::testing::TempDir& dir() const { return dir_; }

  private:
    tolvin::testing::TempDir dir_;
};

}  // namespace tolvin::desk::testing
