// A writer's reload-merge-save never writes over a store it did not read: the cloud runs and
// costs in it would be gone.

#include "daemon/warming/closeout_store_merge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "closeout/store/closeout_store.h"
#include "support/closeout_records.h"
#include "support/file_inspection.h"
#include "support/forwarding_file_system.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

// The store file is either said to be a gigabyte long or cannot be read, and no folder can be
// renamed: a store that neither loads nor can be set aside.
class StuckStoreFileSystem final : public testing::ForwardingFileSystem {
  public:
    explicit StuckStoreFileSystem(bool oversized) : oversized_(oversized) {}

    std::optional<std::string> readFile(const std::string& path) const override {
        if (!oversized_ && isStore(path)) return std::nullopt;
        return real().readFile(path);
    }
    std::optional<FileAttributes> attributes(const std::string& path) const override {
        std::optional<FileAttributes> found = real().attributes(path);
        if (found && oversized_ && isStore(path)) found->size = std::int64_t{1} << 30;
        return found;
    }
    std::error_code renameWithoutReplacing(const std::string&, const std::string&) const override {
        return std::make_error_code(std::errc::permission_denied);
    }

  private:
    static bool isStore(const std::string& path) {
        return path.ends_with("/" + std::string(CloseoutStore::kFileName));
    }
    bool oversized_;
};

TEST(CloseoutStoreMergeTest, AStoreThatWasNotReadIsNeverWrittenOver) {
    testing::TempDir dir;
    const std::string base = dir.str() + "/closeout";
    CloseoutStoreState kept = CloseoutStoreState::fresh("chat");
    kept.appendDispatchRecords({testing::cloudRun("run-1", 800'000'000.0)});
    kept.appendCostRecords({testing::haikuCostRecord("run-1")});
    CloseoutStore::save(kept, base, RealFileSystem::shared());
    const std::string path = base + "/chat/" + CloseoutStore::kFileName;
    const std::string bytes = testing::contentsOf(path);

    struct Case {
        const char* name;
        bool oversized;
    };
    for (const Case& c : {Case{"over the cap, not set aside", true}, Case{"unreadable", false}}) {
        SCOPED_TRACE(c.name);
        const StuckStoreFileSystem fm(c.oversized);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(CloseoutStoreMerge::savePassResult("chat", CloseoutStoreState::fresh("chat"),
                                                        base, fm));
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::contentsOf(path), bytes);
    }
    // Once it reads again, the records in it are carried forward.
    EXPECT_TRUE(CloseoutStoreMerge::savePassResult("chat", CloseoutStoreState::fresh("chat"), base,
                                                   RealFileSystem::shared()));
    EXPECT_EQ(CloseoutStore::loadReadOnly("chat", base, RealFileSystem::shared()), kept);
}

// A store saved before failure records were kept to one per node, and to the latest failed
// handoff, holds one for every retry, of nodes that healed as well; the next save by any of the
// writers leaves one per degraded node, its latest, and the latest failed handoff, and keeps
// the cloud records.
TEST(CloseoutStoreMergeTest, EveryWriterSavesOneFailureRecordPerDegradedNode) {
    using K = CloseoutFailureKind;
    testing::TempDir dir;
    const std::string base = dir.str() + "/closeout";
    CloseoutStoreState piled = CloseoutStoreState::fresh("chat");
    const auto failed = CloseoutTree::Node::make({"a", "b"}, "a b", true);
    const auto healed = CloseoutTree::Node::make({"c", "d"}, "(c+d)", false);
    const auto root =
        CloseoutTree::Node::make({failed.contentHash, healed.contentHash}, "r", false);
    piled.tree.levels = {CloseoutTree::Level{{failed, healed}}, CloseoutTree::Level{{root}}};
    for (int retry = 0; retry < 50; ++retry) {
        piled.reduceFailures.push_back({1, 1, {"a", "b"}, K::other, std::nullopt, std::nullopt});
        piled.reduceFailures.push_back({1, 2, {"c", "d"}, K::other, std::nullopt, std::nullopt});
        piled.reduceFailures.push_back(
            {2, 1, root.childHashes, K::other, std::nullopt, std::nullopt});
    }
    piled.reduceFailures.push_back({1, 1, {"a", "b"}, K::refusal, std::nullopt, std::nullopt});
    for (int prepare = 0; prepare < 100; ++prepare) {
        piled.generationFailures.push_back(
            {K::other, CloseoutGenerationFailure::kNoDocument, "timed out: 600 s"});
        piled.generationFailures.push_back(
            {K::refusal, CloseoutGenerationFailure::kNoDocument, "refusal"});
    }
    piled.appendDispatchRecords({testing::cloudRun("run-1", 800'000'000.0)});
    const auto& fm = RealFileSystem::shared();
    CloseoutStoreState trimmed = piled;
    trimmed.reduceFailures = {{1, 1, {"a", "b"}, K::refusal, std::nullopt, std::nullopt}};
    trimmed.generationFailures = {{K::refusal, CloseoutGenerationFailure::kNoDocument, "refusal"}};

    const CloudDispatchRecord valveRun = testing::cloudRun("run-2", 800'000'100.0);
    struct Case {
        const char* name;
        std::function<bool()> save;
        std::vector<CloudDispatchRecord> added;
    };
    const Case cases[] = {
        {"a pass's store (warming, the primer)",
         [&] { return CloseoutStoreMerge::savePassResult("chat", piled, base, fm); },
         {}},
        {"the valve's, with its run",
         [&] {
             return CloseoutStoreMerge::saveMerged(
                 "chat", base, fm, [&](const std::optional<CloseoutStoreState>& onDisk) {
                     CloseoutStoreState merged = CloseoutStoreMerge::withRecordsOf(piled, onDisk);
                     merged.appendDispatchRecords({valveRun});
                     return merged;
                 });
         },
         {valveRun}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseoutStore::save(piled, base, fm);
        ASSERT_TRUE(c.save());
        CloseoutStoreState expected = trimmed;
        expected.appendDispatchRecords(c.added);
        EXPECT_EQ(CloseoutStore::loadReadOnly("chat", base, fm), expected);
    }
}

// A writer killed between making its temporary and renaming it leaves it in the chat's folder:
// the chat's next save removes it, however fresh, as no writer of the store runs while the save
// holds the chat's lock; and nothing else: not another file's temporary, not a link or a folder
// in its place, not what a link leads to.
TEST(CloseoutStoreMergeTest, ATemporaryAKilledWriterLeftGoesAtTheChatsNextSave) {
    namespace fs = std::filesystem;
    testing::TempDir dir;
    const std::string base = dir.str() + "/closeout";
    const auto& fm = RealFileSystem::shared();
    CloseoutStore::save(CloseoutStoreState::fresh("chat"), base, fm);
    struct Case {
        const char* path;
        std::chrono::minutes age;  // unchanged for so long
        bool goes;
    };
    const Case files[] = {
        {"closeout/chat/.store.json.a1B2c3", std::chrono::minutes(5), true},
        {"closeout/chat/.store.json.Fresh1", std::chrono::minutes(0), true},
        {"closeout/chat/.notes.json.a1B2c3", std::chrono::minutes(5), false},
        {"closeout/chat/.store.json.tmp", std::chrono::minutes(5), false},
        {"closeout/other/.store.json.a1B2c3", std::chrono::minutes(5), false},
        {"elsewhere/.store.json.Zz9yX8", std::chrono::minutes(5), false},
    };
    for (const Case& c : files) {
        dir.write(c.path, "{\"schemaVersion\":");
        fs::last_write_time(dir.path() / c.path, fs::file_time_type::clock::now() - c.age);
    }
    fs::create_symlink(dir.path() / "elsewhere/.store.json.Zz9yX8",
                       dir.path() / "closeout/chat/.store.json.Linked");
    fs::create_directories(dir.path() / "closeout/chat/.store.json.Folder");

    ASSERT_TRUE(
        CloseoutStoreMerge::savePassResult("chat", CloseoutStoreState::fresh("chat"), base, fm));
    for (const Case& c : files) {
        EXPECT_EQ(fs::exists(dir.path() / c.path), !c.goes) << c.path;
    }
    for (const char* kept : {".store.json.Folder", ".store.json.Linked", "store.json"}) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path() / "closeout/chat" / kept))) << kept;
    }
}

}  // namespace
}  // namespace tolvin
