#include "feed/names_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/files/file_lock.h"
#include "support/file_inspection.h"
#include "support/oversized_file_system.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using NamesStore::Entry;
using NamesStore::Names;
using NamesStore::Persisted;

constexpr double kNow = 1'797'000'000.25;  // 2026-12-11T14:40:00.250Z
constexpr double kLater = kNow + 60;

class NamesStoreTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    std::string path = (dir.path() / "Tolvin" / "names.json").string();

    void seed(const Names& names, const std::string& schema = NamesStore::schemaTag) {
        NamesStore::save(Persisted{schema, "2020-01-01T00:00:00.000Z", names}, path);
    }
    Persisted file() const {
        const auto loaded = NamesStore::load(path);
        EXPECT_TRUE(loaded) << testing::contentsOf(path);
        return loaded.value_or(Persisted{});
    }
};

TEST_F(NamesStoreTest, FirstEngineWriteCreatesThePrivateFile) {
    NamesStore::writeIfChanged({{"a", {"fix the build", "ai"}}}, kNow, path);
    EXPECT_EQ(file(), (Persisted{"tolvin.names.v0",
                                 "2026-12-11T14:40:00.250Z",
                                 {{"a", {"fix the build", "ai"}}}}));
    EXPECT_EQ(testing::modeOf(path), 0600u);
    EXPECT_EQ(testing::contentsOf(path).find_first_of(" \n"),
              testing::contentsOf(path).find("fix the build") + 3)
        << "compact: the only white space is inside the title";
}

struct MergeCase {
    const char* name;
    Names onDisk;
    Names engine;
    Names expected;
    bool rewritten;
};

class NamesMergeTest : public NamesStoreTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(NamesMergeTest, KeepsCustomTitlesAndWritesOnlyOnChange) {
    seed(GetParam().onDisk);
    NamesStore::writeIfChanged(GetParam().engine, kNow, path);
    const Persisted after = file();
    EXPECT_EQ(after.names, GetParam().expected);
    EXPECT_EQ(after.generatedAt != "2020-01-01T00:00:00.000Z", GetParam().rewritten);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NamesMergeTest,
    ::testing::Values(MergeCase{"CustomKeptOverAi",
                                {{"a", {"mine", "custom"}}},
                                {{"a", {"theirs", "ai"}}},
                                {{"a", {"mine", "custom"}}},
                                false},
                      MergeCase{"CustomKeptOverCwd",
                                {{"a", {"mine", "custom"}}},
                                {{"a", {"proj", "cwd"}}},
                                {{"a", {"mine", "custom"}}},
                                false},
                      MergeCase{"IncomingCustomReplacesCustom",
                                {{"a", {"mine", "custom"}}},
                                {{"a", {"newer", "custom"}}},
                                {{"a", {"newer", "custom"}}},
                                true},
                      MergeCase{"ChatsTheEngineDroppedLeave",
                                {{"a", {"mine", "custom"}}, {"b", {"b title", "ai"}}},
                                {{"b", {"b title", "ai"}}},
                                {{"b", {"b title", "ai"}}},
                                true},
                      MergeCase{"EqualTitlesNoWrite",
                                {{"b", {"b", "first_user"}}},
                                {{"b", {"b", "first_user"}}},
                                {{"b", {"b", "first_user"}}},
                                false},
                      MergeCase{"AiReplacedByNewerAi",
                                {{"a", {"old", "ai"}}},
                                {{"a", {"new", "ai"}}},
                                {{"a", {"new", "ai"}}},
                                true}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return info.param.name; });

TEST_F(NamesStoreTest, RenameSetsCustomAndKeepsEveryOtherEntryAndTheTag) {
    seed({{"a", {"old", "ai"}}, {"b", {"b", "cwd"}}}, "tolvin.names.v9");
    NamesStore::writeEntry("a", {"Renamed \"quoted\" \\ Zürich ✓", "custom"}, kLater, path);
    EXPECT_EQ(
        file(),
        (Persisted{"tolvin.names.v9",
                   "2026-12-11T14:41:00.250Z",
                   {{"a", {"Renamed \"quoted\" \\ Zürich ✓", "custom"}}, {"b", {"b", "cwd"}}}}));
    NamesStore::writeIfChanged({{"a", {"engine", "ai"}}, {"b", {"b2", "cwd"}}}, kLater, path);
    EXPECT_EQ(file().schema, "tolvin.names.v0");
    EXPECT_EQ(file().names.at("a").source, "custom");
}

TEST_F(NamesStoreTest, AMalformedEntryDropsOnlyItself) {
    dir.write("Tolvin/names.json",
              R"({"schema":"tolvin.names.v0","generated_at":"g","names":{)"
              R"("a":{"title":"mine","source":"custom"},"b":{"title":"t"},"c":{"title":1,)"
              R"("source":"ai"},"d":"x","e":null,"f":{"title":"kept too","source":"custom"}}})");
    EXPECT_EQ(
        NamesStore::load(path),
        (Persisted{
            "tolvin.names.v0", "g", {{"a", {"mine", "custom"}}, {"f", {"kept too", "custom"}}}}));

    NamesStore::writeIfChanged({{"a", {"engine", "ai"}}, {"f", {"engine", "first_user"}}}, kNow,
                               path);
    EXPECT_EQ(file().names, (Names{{"a", {"mine", "custom"}}, {"f", {"kept too", "custom"}}}))
        << "the user's titles survive the engine's merge";
}

TEST_F(NamesStoreTest, AFileThatDoesNotDecodeIsNeverSavedOver) {
    for (const char* bad : {"not json", R"({"schema":"tolvin.names.v0","names":{}})",
                            R"({"schema":1,"generated_at":"x","names":{}})",
                            R"({"schema":"s","generated_at":"x","names":[]})", ""}) {
        const std::string original = dir.write("Tolvin/names.json", bad);
        EXPECT_FALSE(NamesStore::load(path)) << bad;
        EXPECT_EQ(NamesStore::writeEntry("a", {"mine", "custom"}, kNow, path),
                  NamesStore::WriteOutcome::fileNotDecoded)
            << bad;
        EXPECT_EQ(NamesStore::writeIfChanged({{"b", {"b", "ai"}}}, kNow, path),
                  NamesStore::WriteOutcome::fileNotDecoded)
            << bad;
        EXPECT_EQ(testing::contentsOf(original), bad);
    }
}

// The application reads the file at its start and at each change; one of a gigabyte is never
// read, and is said once.
TEST_F(NamesStoreTest, AnOversizedFileIsNeverRead) {
    seed({{"a", {"mine", "custom"}}});
    const testing::OversizedFileSystem huge(NamesStore::fileName);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(NamesStore::load(path, huge));
    EXPECT_FALSE(NamesStore::load(path, huge));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), testing::skippedForItsSize(path));
    EXPECT_EQ(huge.reads, 0);
}

// A write that did not happen says why, so that the engine can tell it and try again; what is
// in the way stays as it was.
TEST_F(NamesStoreTest, AWriteWithNoFolderToWriteInThrows) {
    const std::string inTheWay = dir.write("Tolvin", "a file where the folder goes");
    EXPECT_THROW(NamesStore::writeIfChanged({{"b", {"b", "ai"}}}, kNow, path), std::system_error);
    EXPECT_THROW(NamesStore::writeEntry("b", {"b", "custom"}, kNow, path), std::system_error);
    EXPECT_EQ(testing::contentsOf(inTheWay), "a file where the folder goes");
}

TEST_F(NamesStoreTest, AMissingFileIsCreatedByEitherWriter) {
    EXPECT_EQ(NamesStore::writeEntry("a", {"mine", "custom"}, kNow, path),
              NamesStore::WriteOutcome::written);
    std::filesystem::remove(path);
    EXPECT_EQ(NamesStore::writeIfChanged({{"b", {"b", "ai"}}}, kNow, path),
              NamesStore::WriteOutcome::written);
    EXPECT_EQ(NamesStore::writeIfChanged({{"b", {"b", "ai"}}}, kLater, path),
              NamesStore::WriteOutcome::unchanged);
    EXPECT_EQ(file().names, (Names{{"b", {"b", "ai"}}}));
}

TEST_F(NamesStoreTest, UnknownKeysAreIgnored) {
    dir.write(
        "Tolvin/names.json",
        R"({"extra":[1],"schema":"s","generated_at":"g","names":{"a":{"title":"t","source":"ai","x":2}}})");
    EXPECT_EQ(NamesStore::load(path), (Persisted{"s", "g", {{"a", {"t", "ai"}}}}));
}

TEST_F(NamesStoreTest, RenamesAreNeverLostToTheEnginesMerge) {
    constexpr int kChats = 40;
    Names engineTitles;
    for (int i = 0; i < kChats; ++i) engineTitles["c" + std::to_string(i)] = {"engine", "ai"};
    std::thread engine([&] {
        for (int round = 0; round < kChats; ++round)
            NamesStore::writeIfChanged(engineTitles, kNow + round, path);
    });
    for (int i = 0; i < kChats; ++i) {
        NamesStore::writeEntry("c" + std::to_string(i), {"renamed", "custom"}, kNow, path);
    }
    engine.join();
    NamesStore::writeIfChanged(engineTitles, kLater, path);
    for (const auto& [id, entry] : file().names)
        EXPECT_EQ(entry, (Entry{"renamed", "custom"})) << id;
}

TEST_F(NamesStoreTest, RenamesInAnotherProcessAreNeverLostToTheEnginesMerge) {
    constexpr int kChats = 30;
    Names engineTitles;
    for (int i = 0; i < kChats; ++i) engineTitles["c" + std::to_string(i)] = {"engine", "ai"};
    NamesStore::writeIfChanged(engineTitles, kNow, path);
    const pid_t desk = ::fork();
    ASSERT_NE(desk, -1);
    if (desk == 0) {
        for (int i = 0; i < kChats; ++i) {
            NamesStore::writeEntry("c" + std::to_string(i), {"renamed", "custom"}, kNow, path);
        }
        ::_exit(0);
    }
    int status = 0;
    // A title that changes every round makes every engine merge a write.
    for (int round = 0; ::waitpid(desk, &status, WNOHANG) == 0; ++round) {
        engineTitles["busy"] = {std::to_string(round), "ai"};
        NamesStore::writeIfChanged(engineTitles, kNow + round, path);
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    engineTitles.erase("busy");
    NamesStore::writeIfChanged(engineTitles, kLater, path);
    for (const auto& [id, entry] : file().names)
        EXPECT_EQ(entry, (Entry{"renamed", "custom"})) << id;
}

TEST_F(NamesStoreTest, WaitsForAnotherProcesssLockOnTheFile) {
    std::filesystem::create_directories(dir.path() / "Tolvin");
    // A lock taken through another open of the lock file stands for another process.
    ExclusiveFileLock other =
        ExclusiveFileLock::acquire(path + ".lock", std::chrono::milliseconds(1));
    ASSERT_TRUE(other.held());
    std::thread rename([&] { NamesStore::writeEntry("a", {"mine", "custom"}, kNow, path); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(path)) << "wrote while the other holder had the lock";
    other.release();
    rename.join();
    EXPECT_EQ(file().names, (Names{{"a", {"mine", "custom"}}}));
}

TEST_F(NamesStoreTest, TheEnginesWriteEndsItsWaitForALockAtALimitOrAtShutdown) {
    using namespace std::chrono_literals;
    seed({{"a", {"old", "ai"}}});
    ExclusiveFileLock other = ExclusiveFileLock::acquire(path + ".lock", 1ms);
    ASSERT_TRUE(other.held());
    // A rename in this process waits for the other process and holds this process's turn.
    std::thread rename([&] { NamesStore::writeEntry("b", {"mine", "custom"}, kNow, path); });
    std::this_thread::sleep_for(50ms);
    auto engine = std::async(std::launch::async, [&] {
        return NamesStore::writeIfChanged({{"a", {"new", "ai"}}}, kNow, path);
    });
    ASSERT_EQ(engine.wait_for(10s), std::future_status::ready) << "the engine waited on";
    EXPECT_EQ(engine.get(), NamesStore::WriteOutcome::lockBusy);

    int looks = 0;
    const auto ending = [&] { return ++looks > 0; };
    EXPECT_EQ(NamesStore::writeIfChanged({{"a", {"new", "ai"}}}, kNow, path, ending),
              NamesStore::WriteOutcome::lockBusy);
    EXPECT_EQ(looks, 1) << "a shutdown ends the wait at the first look, not at the limit";
    EXPECT_EQ(file().names, (Names{{"a", {"old", "ai"}}}));

    other.release();
    rename.join();
    EXPECT_EQ(NamesStore::writeIfChanged({{"a", {"new", "ai"}}, {"b", {"b", "ai"}}}, kNow, path),
              NamesStore::WriteOutcome::written);
    EXPECT_EQ(file().names, (Names{{"a", {"new", "ai"}}, {"b", {"mine", "custom"}}}));
}

}  // namespace
}  // namespace tolvin
