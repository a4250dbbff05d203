/*
 * Checks that a cache of closeout store inputs saves reads without changing the answers. Each test
 * writes real store files in a temporary directory, sets their modification times by hand and asks
 * the cache through a file system that counts store reads. Expected values come from an uncached
 * load through the plain file system, which leaves that count alone. The last test drives the same
 * reading through a live engine's session snapshots, so the count there shows how many stores a
 * rebuild of the rows opened.
 */
#include "daemon/signals/closeout_readiness_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "closeout/store/closeout_store.h"
#include "daemon/engine/live_engine.h"
#include "support/forwarding_file_system.h"
#include "support/oversized_file_system.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

// Unix seconds. The tests pass this time in and stamp files relative to it, so a store's age at a
// reading does not depend on the machine's clock.
constexpr double kNow = 1'797'000'000;

// Counts the reads of closeout store files.
class StoreReadCounter final : public testing::ForwardingFileSystem {
  public:
    // Mutable because readFile is const.
    mutable int storeReads = 0;
    std::optional<std::string> readFile(const std::string& path) const override {
        // Counted before the read is forwarded, so an attempt that fails counts too.
        if (lastPathComponent(path) == CloseoutStore::kFileName) ++storeReads;
        return real().readFile(path);
    }
};

struct NoIdle final : HIDIdleSource {
    double idleSeconds() const override { return 0; }
};

class CloseoutReadinessCacheTest : public ::testing::Test {
  protected:
    // Declared first: the paths below are built from it when the fixture is constructed.
    testing::TempDir dir;
    std::string base = (dir.path() / "closeout").string();
    std::string spareBase = (dir.path() / "spare").string();
    std::string projectDir = (dir.path() / "projects" / "-home-dev-app").string();
    StoreReadCounter fm;
    CloseoutReadinessCache cache;

    std::string storePath(const std::string& id) const {
        return (std::filesystem::path(base) / id / CloseoutStore::kFileName).string();
    }
    // Takes Unix seconds and converts them to the file clock, whose epoch may differ from the
    // system clock's.
    static void setModified(const std::string& path, double unixSeconds) {
        const auto since = std::chrono::duration_cast<std::filesystem::file_time_type::duration>(
            std::chrono::duration<double>(unixSeconds));
        std::filesystem::last_write_time(
            path, std::filesystem::file_time_type::clock::from_sys(
                      std::chrono::sys_time<std::filesystem::file_time_type::duration>(since)));
    }
    void saveStore(const std::string& id, std::int64_t tailOffset, double modified) {
        CloseoutStoreState store = CloseoutStoreState::fresh(id);
        store.tailOffset = tailOffset;
        CloseoutStore::save(store, base, RealFileSystem::shared());
        // Must follow the save, which would otherwise leave the current time on the file.
        setModified(storePath(id), modified);
    }
    // Rewrites the store file in place (same inode) with another tail offset of the same width.
    void rewriteInPlace(const std::string& id, std::int64_t tailOffset, double modified) {
        CloseoutStoreState store = CloseoutStoreState::fresh(id);
        store.tailOffset = tailOffset;
        // Saved under the spare base, so that only the bytes are taken from there and the store
        // under test is not replaced by the save.
        CloseoutStore::save(store, spareBase, RealFileSystem::shared());
        const auto bytes = RealFileSystem::shared().readFile(
            (std::filesystem::path(spareBase) / id / CloseoutStore::kFileName).string());
        ASSERT_TRUE(bytes);
        const auto before = std::filesystem::file_size(storePath(id));
        // Truncating the existing file keeps its inode. The temporary stream closes at the end of
        // this statement, so the bytes are on file before the size is checked and the time is set.
        std::ofstream(storePath(id), std::ios::binary | std::ios::trunc) << *bytes;
        ASSERT_EQ(std::filesystem::file_size(storePath(id)), before);
        setModified(storePath(id), modified);
    }
    std::optional<PromptStateSnapshot::StoreInputs> uncached(const std::string& id) const {
        return PromptStateSnapshot::loadStoreInputs(id, base, RealFileSystem::shared());
    }
};

TEST_F(CloseoutReadinessCacheTest, UnchangedStoreIsReadOnceAndARewrittenOneAgain) {
    saveStore("a", 3000, kNow - 100);
    EXPECT_EQ(cache.storeInputs("a", base, fm, kNow), uncached("a"));
    EXPECT_EQ(cache.storeInputs("a", base, fm, kNow + 30), uncached("a"));
    EXPECT_EQ(fm.storeReads, 1);

    // 3000 and 4000 have the same number of digits, so the size stays equal while the modification
    // time moves from kNow - 100 to kNow - 50.
    rewriteInPlace("a", 4000, kNow - 50);
    const auto changed = cache.storeInputs("a", base, fm, kNow + 60);
    EXPECT_EQ(fm.storeReads, 2);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->tailOffset, 4000);
    EXPECT_EQ(changed, uncached("a"));
}

TEST_F(CloseoutReadinessCacheTest, StoreWrittenJustBeforeTheReadingIsReadEveryTime) {
    // One second old at the reading is too fresh to be kept: both calls read the file and the
    // cache stays empty.
    saveStore("a", 3000, kNow - 1);
    cache.storeInputs("a", base, fm, kNow);
    cache.storeInputs("a", base, fm, kNow);
    EXPECT_EQ(fm.storeReads, 2);
    EXPECT_EQ(cache.size(), 0u);
}

// A store over the cap, also one just written that every feed looks at again, is never read.
TEST_F(CloseoutReadinessCacheTest, AnOversizedStoreIsNeverRead) {
    saveStore("a", 3000, kNow - 100);
    saveStore("new", 3000, kNow - 1);
    const testing::OversizedFileSystem huge(CloseoutStore::kFileName);
    ::testing::internal::CaptureStderr();
    for (int feed = 0; feed < 3; ++feed) {
        EXPECT_FALSE(cache.storeInputs("a", base, huge, kNow + feed));
        EXPECT_FALSE(cache.storeInputs("new", base, huge, kNow + feed));
    }
    // Six lookups leave exactly two lines: each store is reported once, in the order first met,
    // and not again on later feeds.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tolvind: skipped " + storePath("a") + ": larger than 64 MiB\n" +
                  "tolvind: skipped " + storePath("new") + ": larger than 64 MiB\n");
    EXPECT_EQ(huge.reads, 0);
}

TEST_F(CloseoutReadinessCacheTest, MissingDamagedAndUnsafeStoresGiveWhatALoadGives) {
    saveStore("damaged", 3000, kNow - 100);
    std::ofstream(storePath("damaged"), std::ios::trunc) << "{not json";
    setModified(storePath("damaged"), kNow - 100);
    // Each id is asked for twice, so a repeated lookup is held to the uncached answer as well. The
    // last id would lead out of the base directory if joined to it.
    for (const std::string id : {"missing", "damaged", "../escape"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(cache.storeInputs(id, base, fm, kNow));
        EXPECT_EQ(cache.storeInputs(id, base, fm, kNow), uncached(id));
    }
    // Most chats have no store: one that the look at its file does not find is not opened.
    const int reads = fm.storeReads;
    cache.storeInputs("missing", base, fm, kNow);
    EXPECT_EQ(fm.storeReads, reads);
    // A damaged store is left where it is and a good one in its place is seen.
    saveStore("damaged", 3000, kNow - 10);
    EXPECT_EQ(cache.storeInputs("damaged", base, fm, kNow), uncached("damaged"));
    // Without this, the comparison above would also pass if both sides were empty.
    EXPECT_TRUE(uncached("damaged"));
}

TEST_F(CloseoutReadinessCacheTest, RetainOnlyDropsForgottenChats) {
    saveStore("a", 3000, kNow - 100);
    saveStore("b", 3000, kNow - 100);
    cache.storeInputs("a", base, fm, kNow);
    cache.storeInputs("b", base, fm, kNow);
    cache.retainOnly([](const std::string& id) { return id == "a"; });
    EXPECT_EQ(cache.size(), 1u);
    cache.storeInputs("a", base, fm, kNow);
    // Both reads come from the first two lookups; the third is answered from the entry that was
    // kept for "a".
    EXPECT_EQ(fm.storeReads, 2);
}

// The engine's rows, rebuilt when their memo falls due, read only the stores that changed and
// carry the readiness an uncached reading gives.
TEST_F(CloseoutReadinessCacheTest, DueInventoryRowsReadOnlyChangedStores) {
    LiveEngine engine{PricingTable::defaultTable(), "UTC"};
    PersistedState state;
    std::filesystem::create_directories(projectDir);
    const std::vector<std::string> ids = {"c0", "c1", "c2"};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string transcript =
            (std::filesystem::path(projectDir) / (ids[i] + ".jsonl")).string();
        { std::ofstream(transcript) << std::string(20'000, 'x'); }
        saveStore(ids[i], 3000, kNow - 100);
        SessionLiveState s;
        s.projectDirPath = projectDir;
        s.lastModel = "claude-sonnet-4";
        // Activity falls by ten seconds per chat, which gives the rows a known order: c0, c1, c2.
        s.lastActivity = kNow - 10.0 * static_cast<double>(i);
        s.lastContextTokens = 1000;
        s.contextTurnAt = s.lastActivity;
        state.sessionState[ids[i]] = s;
    }
    engine.restore(state);
    NoIdle idle;
    // Computes a row's readiness straight from the files through the plain file system, so it adds
    // nothing to the read count.
    const auto expected = [&](const FeedSession& row) {
        const std::string transcript =
            (std::filesystem::path(projectDir) / (row.sessionId + ".jsonl")).string();
        const auto readiness = PromptStateSnapshot::compute(row.sessionId, transcript, base,
                                                            RealFileSystem::shared(), std::nullopt);
        return readiness ? std::optional(readiness->wireValue()) : std::nullopt;
    };

    // The first snapshot fills the cache with one read per chat.
    engine.snapshotSessions(kNow, fm, base, idle, {});
    EXPECT_EQ(fm.storeReads, 3);
    rewriteInPlace("c1", 9000, kNow - 50);
    const auto due = engine.snapshotSessions(kNow + 30, fm, base, idle, {});
    EXPECT_EQ(due.sessionsAllRebuiltCount, 3);
    // All three rows were rebuilt, yet only c1's store was opened again: 3 + 1 = 4.
    EXPECT_EQ(fm.storeReads, 4);
    ASSERT_EQ(due.sessionsAll().size(), 3u);
    for (const auto& row : due.sessionsAll()) {
        SCOPED_TRACE(row.sessionId);
        ASSERT_TRUE(row.promptState);
        EXPECT_EQ(row.promptState, expected(row));
    }
    for (const auto& row : due.sessions) EXPECT_EQ(row.promptState, expected(row));
    // Index 1 is c1, whose tail offset is now 9000 of a 20,000-byte transcript; c0 at index 0
    // still stands at 3000. The differing states show that the new offset reached the row.
    EXPECT_EQ(due.sessionsAll()[1].promptState->state, "ready");
    EXPECT_EQ(due.sessionsAll()[0].promptState->state, "warming");
}

}  // namespace
}  // namespace tolvin
