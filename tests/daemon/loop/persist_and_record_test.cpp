#include "daemon/loop/persist_and_record.h"

#include <gtest/gtest.h>

#include "base/files/atomic_file.h"
#include "daemon/loop/loop_fixture.h"
#include "daemon/engine/persisted_state_io.h"

namespace tolvin::testing {
namespace {

class ScratchTest : public LoopFixture {
  protected:
    // A state with one offset, saved for `forRoot` with `version`.
    void saveScratch(std::int64_t version, const std::string& forRoot) {
        PersistedState state;
        state.stateVersion = version;
        state.root = forRoot;
        state.fileOffsets[root() + "/p/a.jsonl"] = 42;
        PersistedStateIO::save(state, options().scratchPath);
    }

    LiveEngine engine{PricingTable::defaultTable(), "UTC"};
};

TEST_F(ScratchTest, RestoresOnlyTheCurrentVersionWrittenForExactlyThisRoot) {
    struct Case {
        const char* what;
        std::int64_t version;
        std::string root;
        bool restored;
    };
    for (const Case& c :
         {Case{"version 2", 2, root(), false}, Case{"another root", 3, root() + "/", false},
          Case{"version 3, same root", 3, root(), true}}) {
        LiveEngine fresh(PricingTable::defaultTable(), "UTC");
        saveScratch(c.version, c.root);
        EXPECT_EQ(Daemon::restoreFromScratch(fresh, options()), c.restored) << c.what;
        EXPECT_EQ(fresh.state().fileOffsets.size(), c.restored ? 1u : 0u) << c.what;
    }
    writeFileAtomically(options().scratchPath, "{not json");
    EXPECT_FALSE(Daemon::restoreFromScratch(engine, options())) << "undecodable";
    std::filesystem::remove(options().scratchPath);
    EXPECT_FALSE(Daemon::restoreFromScratch(engine, options())) << "missing";
    EXPECT_TRUE(engine.state().fileOffsets.empty());
}

TEST_F(ScratchTest, EachSaveIsCountedWithTheFileSizeEvenWhenItFails) {
    append("p/a.jsonl", {turn("r1", "2026-12-14T08:00:00Z")});
    engine.poll(root(), instant("2026-12-14T12:00:00Z"), RealFileSystem::shared());
    ASSERT_TRUE(engine.isDirty());
    Daemon::persistAndRecord(engine, options());
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(options().scratchPath));
    EXPECT_FALSE(engine.isDirty());
    EXPECT_EQ(engine.persistCountSinceStart(), 1);
    EXPECT_EQ(engine.persistBytesLast(), size);

    DaemonOptions unwritable = options();
    unwritable.scratchPath = file("projects/p/a.jsonl/state.json");  // under a file
    Daemon::persistAndRecord(engine, unwritable);
    EXPECT_EQ(engine.persistCountSinceStart(), 2);
    EXPECT_EQ(engine.persistBytesLast(), 0);
    EXPECT_EQ(engine.persistBytesSinceStart(), size);

    LiveEngine restarted(PricingTable::defaultTable(), "UTC");
    ASSERT_TRUE(Daemon::restoreFromScratch(restarted, options()));
    EXPECT_EQ(restarted.todayAccumulatorSnapshot(), engine.todayAccumulatorSnapshot());
}

}  // namespace
}  // namespace tolvin::testing
