/*
 * Exercises writing, reading, setting aside and removing a chat's store against real files, then
 * the rules a loaded state answers by itself. The file tests share a fixture whose base folder,
 * file system and fixed time let a set-aside folder's name be predicted. Most of them save a
 * richly filled state, damage the file or make a file operation fail, and then look at both the
 * load's answer and the names and bytes left on disk. The state tests build chunks, trees and
 * failure records in memory and check coverage, digest, retry and handoff decisions. Expected
 * values come from building the same state again, so the builders must give equal results on every
 * call.
 */
#include "closeout/store/closeout_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <system_error>

#include "closeout/grading/printers.h"
#include "closeout/store/closeout_store_keys.h"
#include "closeout/store/closeout_store_lock.h"
#include "closeout/store/store_fixture.h"
#include "support/file_inspection.h"
#include "support/forwarding_file_system.h"
#include "support/oversized_file_system.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
namespace keys = closeout_keys::store;
using testing::namesIn;
using testing::TempDir;

using testing::contentsOf;
using testing::modeOf;

// Varies only the price, so two records differ in nothing else. Passing infinity gives a record
// that exists in memory but has no JSON form, which the failed-save test depends on.
CostRecord cloudCost(std::optional<double> usd) {
    return CostRecord("cloud", 1200, 340, 41.5, false, 800, 100, usd, "claude-haiku-4-5", 60, 40,
                      "run-1");
}

// A state with every field present and non-trivial.
CloseoutStoreState fullState(const std::string& sessionId) {
    // Starting from a fresh state keeps the session id and defaults in step with production code.
    // A new field of the state should be set here too, or the round-trip test would compare
    // nothing but its default.
    CloseoutStoreState state = CloseoutStoreState::fresh(sessionId);
    state.tailOffset = 5120;
    // Both chunks cover bytes 0 to 2047 and carry the same hash; the last two values make them
    // pieces 1 and 2 of 2. Their leaf identities therefore differ only in the piece suffix, as in
    // "#1of2" and "#2of2".
    state.chunks = {CloseoutChunk{0, 0, 2047, 480, "did a", CloseoutChunk::hash("a"), 1, 2},
                    CloseoutChunk{1, 0, 2047, 470, "did b", CloseoutChunk::hash("a"), 2, 2}};
    // The node's children must be the leaf identities of the chunks above, in order, for the tree
    // to stand for both. It is marked degraded, which is what the reduce failure below belongs to.
    state.tree.levels = {CloseoutTree::Level{{CloseoutTree::Node::make(
        {state.chunks[0].leafIdentityHash(), state.chunks[1].leafIdentityHash()}, "did a and b",
        true)}}};
    // The first failure sets the trailing optional values, with word start 0 and word count 40,
    // and the second leaves them out. One state thus covers both the written and the omitted form
    // of those keys.
    state.failures = {CloseoutChunkFailure{2048, 5119, CloseoutChunk::hash("c"),
                                           CloseoutFailureKind::refusal, 1, 2, 0, 40, "refusal"},
                      CloseoutChunkFailure{2048, 5119, CloseoutChunk::hash("c"),
                                           CloseoutFailureKind::other, 2, 2}};
    // The child hashes are copied from the node itself, because a record is matched to its node by
    // them. The two sizes differ on purpose: 4096 is the context size and 1,000,000 the reported
    // one.
    state.reduceFailures = {
        CloseoutReduceFailure{1, 1, state.tree.levels[0].nodes[0].childHashes,
                              CloseoutFailureKind::exceededContextWindowSizeAtFloor, 4096,
                              1'000'000, cutShortReason("stopped at 200 tokens")}};
    CloudDispatchRecord full{"run-1",      "claude-haiku-4-5",
                             797000000.25, "/work/repo",
                             false,        797000042.5,
                             "out",        "err",
                             true,         1.75,
                             true};
    // Sets four fields and leaves the optional ones unset, the counterpart of the full record. The
    // saved object is later expected to have exactly four keys, so setting another field here
    // changes that count.
    CloudDispatchRecord bare;
    bare.requestedModel = "claude-sonnet-5";
    bare.timestamp = 797000100.0;
    bare.cwd = "/work/repo";
    bare.dispatchFailed = true;
    state.dispatchRecords = {full, bare};
    CloseoutDocument document{
        "## STATE\ns\n\n## DECISIONS\nd\n\n## NEXT\nn\n\n## FILES TOUCHED\n- a",
        {DocUpdate{"docs/a.md", "why", "+x"}},
        CostRecord("tier1", 0, 0, 0.0, true, 0, 0, std::nullopt, std::nullopt, std::nullopt,
                   std::nullopt, std::nullopt),
        1,
        1};
    Checks::Verdict verdict;
    verdict.c1 = {"C1", true, "ok", false};
    verdict.c2 = {"C2", false, "nothing edited", true};
    verdict.c3 = {"C3", false, "short", false};
    verdict.c4 = {"C4", false, "12 words", false};
    verdict.grounding = Grounding::Result{
        "GROUNDING", {{"x.ts", "/work/repo/x.ts", false}}, {"???"}, false, false, "1/1 UNGROUNDED"};
    // The bake and the cloud handoff further down share one document and one verdict and differ
    // only in offset, 4096 against 6000. Reading one into the other's place would make the loaded
    // state unequal.
    state.bakedArtifact = CloseoutBakedArtifact{document, verdict, 4096};
    state.generationFailures = {{CloseoutFailureKind::other, "repo root not found in transcript"}};
    state.lastGenerationAttemptTailOffset = 4096;
    state.costRecords = std::vector<CostRecord>{cloudCost(0.0123)};
    state.pricingFailures = std::vector<CloseoutPricingFailure>{{"run-2", "no transcript"}};
    state.cloudHandoff = CloseoutBakedArtifact{document, verdict, 6000};
    return state;
}

using CloseoutStoreTest = testing::StoreBaseFixture;

TEST_F(CloseoutStoreTest, SavesPrivatelyAndLoadsBackEqual) {
    // The whole state is compared after the trip through the file, so a value dropped or altered
    // on either side shows up without a check per field.
    CloseoutStoreState state = fullState("chat-1");
    CloseoutStore::save(state, base, fm);
    EXPECT_EQ(CloseoutStore::load("chat-1", base, fm, kNow), state);

    // The base folder, the chat's folder and the file are all made by this one save, so the modes
    // checked here are the ones that saving gives them.
    EXPECT_EQ(modeOf(base), 0700u);
    EXPECT_EQ(modeOf(chatFolder("chat-1")), 0700u);
    EXPECT_EQ(modeOf(chatFolder("chat-1") / "store.json"), 0600u);

    // Parses the raw file instead of loading it, since a key misspelt alike by writer and reader
    // would still round-trip.
    json::Json object = json::parse(contentsOf(chatFolder("chat-1") / "store.json"));
    std::set<std::string> written;
    for (const auto& [key, value] : object.items()) written.insert(key);
    // Comparing whole sets catches a key that went missing as well as one that was added. A new
    // top-level field has to be listed here.
    EXPECT_EQ(written, (std::set<std::string>{
                           keys::kSchemaVersion, keys::kSessionId, keys::kTailOffset, keys::kChunks,
                           keys::kTree, keys::kFailures, keys::kReduceFailures,
                           keys::kDispatchRecords, keys::kBakedArtifact, keys::kGenerationFailures,
                           keys::kLastGenerationAttemptTailOffset, keys::kCostRecords,
                           keys::kPricingFailures, keys::kCloudHandoff}));
    // The version is a literal, so changing the schema version fails here until this line and the
    // version cases of the unreadable-store test are looked at again.
    EXPECT_EQ(object[keys::kSchemaVersion], 6);
    // Embedded records keep their own keys; a bare dispatch record writes no optional key.
    EXPECT_TRUE(object[keys::kBakedArtifact]["verdict"].contains("overall_pass"));
    EXPECT_EQ(object[keys::kDispatchRecords][1].size(), 4u);
    // The fraction .25 has an exact binary form, so the comparison can be exact and still shows
    // that fractions of a second survive.
    EXPECT_EQ(object[keys::kDispatchRecords][0]["timestamp"], 797000000.25);
}

TEST_F(CloseoutStoreTest, OptionalListsStayAbsentUntilARecordIsAppended) {
    CloseoutStoreState state = CloseoutStoreState::fresh("chat-1");
    // Appending nothing must not turn an absent list into an empty one, because absence is what
    // keeps the key out of the file.
    state.appendCostRecords({});
    state.appendPricingFailures({});
    EXPECT_EQ(state.costRecords, std::nullopt);
    CloseoutStore::save(state, base, fm);
    json::Json object = json::parse(contentsOf(chatFolder("chat-1") / "store.json"));
    EXPECT_FALSE(object.contains(keys::kCostRecords));
    EXPECT_FALSE(object.contains(keys::kPricingFailures));
    EXPECT_FALSE(object.contains(keys::kBakedArtifact));
    EXPECT_FALSE(object.contains(keys::kCloudHandoff));

    // Absent and present-but-empty are different states to the equality operator. Every round-trip
    // check in these tests leans on that distinction being kept.
    CloseoutStoreState withEmpty = state;
    withEmpty.pricingFailures = std::vector<CloseoutPricingFailure>{};
    EXPECT_NE(withEmpty, state);

    // The first real record creates the optional list. The dispatch records are a plain list, so
    // appending nothing to them leaves it empty with no third state to consider.
    state.appendCostRecords({cloudCost(0.5)});
    state.appendDispatchRecords({});
    ASSERT_TRUE(state.costRecords.has_value());
    EXPECT_EQ(state.costRecords->size(), 1u);
    EXPECT_TRUE(state.dispatchRecords.empty());
}

TEST_F(CloseoutStoreTest, UnreadableStoresAreSetAsideWithEverythingBesideThem) {
    // Each damaged store is derived from this valid one, apart from the two cases that are not a
    // JSON object at all, so the rejection can be put down to the single thing that was changed.
    json::Json good = toJson(fullState("chat-1"));
    // Works on a copy, so a case cannot carry its damage into the next one.
    auto without = [&](const char* key) {
        json::Json copy = good;
        copy.erase(key);
        return copy.dump();
    };
    auto with = [&](const char* key, json::Json value) {
        json::Json copy = good;
        copy[key] = std::move(value);
        return copy.dump();
    };
    // These defects sit inside nested records, out of reach of the two helpers above, which change
    // top-level keys only. They show that one bad record makes the whole store unreadable; it is
    // not skipped while the rest loads.
    json::Json badKind = good;
    badKind[keys::kFailures][0]["kind"] = "timeout";
    json::Json badRecord = good;
    badRecord[keys::kDispatchRecords][0].erase("cwd");
    json::Json badContextSize = good;
    // A number written as text is refused, not converted, and the same goes below for 1.5 where a
    // whole number is required. An optional field may be missing but may not be of the wrong kind.
    badContextSize[keys::kReduceFailures][0]["contextSize"] = "4096";
    json::Json badReportedSize = good;
    badReportedSize[keys::kReduceFailures][0]["reportedContextSize"] = 1.5;
    // Even under a key nobody reads: the parser itself would have to build it.
    std::string deep = "{\"deep\":" + std::string(100'000, '[') + std::string(100'000, ']') + "," +
                       good.dump().substr(1);

    struct Case {
        const char* name;
        std::string bytes;
    };
    // Versions 5 and 7 are both refused around an otherwise valid body, so the version must match
    // exactly. The deeply nested case drops the good store's opening brace and joins the rest on
    // after its own first key, giving a valid object 100,000 arrays deep.
    const Case cases[] = {
        {"not JSON", "{\"schemaVersion\":6,"},
        {"another schema version", with(keys::kSchemaVersion, 5)},
        {"a newer schema version", with(keys::kSchemaVersion, 7)},
        {"tree missing", without(keys::kTree)},
        {"required key null", with(keys::kChunks, nullptr)},
        {"wrong type", with(keys::kTailOffset, "12")},
        {"unknown failure kind", badKind.dump()},
        {"dispatch record without cwd", badRecord.dump()},
        {"context size of a reduce failure not a number", badContextSize.dump()},
        {"reported context size of a reduce failure not a whole number", badReportedSize.dump()},
        {"not an object", "[]"},
        {"nested too deeply", deep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per case is needed because they all load at the same time value. In a
        // shared one the second case would find its set-aside name taken and get a numbered name.
        TempDir scratch;
        std::string scratchBase = scratch.str();
        scratch.write("chat-1/store.json", c.bytes);
        scratch.write("chat-1/notes.txt", "kept");
        EXPECT_EQ(CloseoutStore::load("chat-1", scratchBase, fm, kNow), std::nullopt);
        // The lock folder appears because setting a store aside takes the chat's lock. The chat's
        // own name is gone, so a later save can start in a new folder.
        EXPECT_EQ(namesIn(scratchBase),
                  (std::set<std::string>{".locks", "chat-1.unreadable-" + std::to_string(kNow)}));
        fs::path aside = fs::path(scratchBase) / ("chat-1.unreadable-" + std::to_string(kNow));
        // The damaged bytes must come through unchanged, and the unrelated file must have moved
        // along with them, which shows that the folder is renamed and not rebuilt.
        EXPECT_EQ(contentsOf(aside / "store.json"), c.bytes);
        EXPECT_EQ(contentsOf(aside / "notes.txt"), "kept");
    }
}

TEST_F(CloseoutStoreTest, ASecondUnreadableStoreInTheSameSecondGetsItsOwnName) {
    // Both rounds pass the same time. Round 0 takes the plain name; round 1 finds it taken and
    // moves on to the "-1" suffix, so the first damaged store is not overwritten.
    for (int round = 0; round < 2; ++round) {
        dir.write("Tolvin/closeout/chat-1/store.json", "garbage " + std::to_string(round));
        EXPECT_EQ(CloseoutStore::load("chat-1", base, fm, kNow), std::nullopt);
    }
    std::string stem = "chat-1.unreadable-" + std::to_string(kNow);
    EXPECT_EQ(namesIn(base), (std::set<std::string>{".locks", stem, stem + "-1"}));
    EXPECT_EQ(contentsOf(fs::path(base) / stem / "store.json"), "garbage 0");
    EXPECT_EQ(contentsOf(fs::path(base) / (stem + "-1") / "store.json"), "garbage 1");
}

// A store far past any chat's size is never read: the feed's reading skips it and a writer's
// load sets its folder aside whole, as it does a store that does not decode; one line says so.
TEST_F(CloseoutStoreTest, AnOversizedStoreIsNeverReadAndIsSetAsideWhole) {
    CloseoutStore::save(fullState("chat-1"), base, fm);
    const std::string bytes = contentsOf(chatFolder("chat-1") / "store.json");
    // The file on disk is small and valid. It counts as too large only through this wrapper, so a
    // load that went by the content would succeed and fail the test.
    const testing::OversizedFileSystem huge(CloseoutStore::kFileName);

    ::testing::internal::CaptureStderr();
    // Standard error is captured across all three loads below, yet one line is expected in total:
    // the notice is not repeated for a file already reported.
    EXPECT_EQ(CloseoutStore::loadReadOnly("chat-1", base, huge), std::nullopt);
    EXPECT_EQ(CloseoutStore::loadReadOnly("chat-1", base, huge), std::nullopt);
    // The read-only load left no lock folder and moved nothing, so it can run beside a writer
    // without disturbing it.
    EXPECT_EQ(namesIn(base), (std::set<std::string>{"chat-1"}));
    EXPECT_EQ(CloseoutStore::load("chat-1", base, huge, kNow), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tolvind: skipped " + (chatFolder("chat-1") / "store.json").string() +
                  ": larger than 64 MiB\n");
    // The size has to be checked before the content is asked for, since even a single read attempt
    // would be counted.
    EXPECT_EQ(huge.reads, 0);
    EXPECT_EQ(namesIn(base), (std::set<std::string>{".locks", asideName("chat-1")}));
    EXPECT_EQ(contentsOf(fs::path(base) / asideName("chat-1") / "store.json"), bytes);
}

TEST_F(CloseoutStoreTest, AMissingFileLoadsAsNothingAndLeavesTheFolder) {
    // A folder without a store file is not damage, whatever else it holds. It has to stay where it
    // is, unlike a folder whose store fails to decode.
    dir.write("Tolvin/closeout/chat-1/notes.txt", "kept");
    EXPECT_EQ(CloseoutStore::load("chat-1", base, fm, kNow), std::nullopt);
    EXPECT_EQ(CloseoutStore::load("never-saved", base, fm, kNow), std::nullopt);
    // No lock folder was made and no folder appeared for the unknown chat, so loading something
    // absent leaves no trace on disk.
    EXPECT_EQ(namesIn(base), (std::set<std::string>{"chat-1"}));
}

TEST_F(CloseoutStoreTest, UnsafeSessionIdsNeverBecomePaths) {
    dir.write("Tolvin/store.json", fullState("x").sessionId);  // what ".." would reach
    // The empty id and "." would name the base folder itself, and ".locks" would collide with the
    // lock folder. The id with a zero byte needs its explicit length of 3, or the string would end
    // after "a". An id of 250 bytes is a valid file name but too long once a set-aside suffix is
    // added.
    const std::vector<std::string> ids = {
        "", ".", "..", "../closeout", "a/b", ".locks", std::string("a\0b", 3),
        // No room left for the set-aside name's suffix.
        std::string(CloseoutStore::kMaxSessionIdBytes + 1, 'a'), std::string(250, 'a')};
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        // The two ways of refusing differ: asking for the directory, loading and locking answer
        // with nothing, while saving and removing throw. A caller that changes files is thus told
        // that its request was not carried out.
        EXPECT_EQ(CloseoutStore::directory(id, base), std::nullopt);
        EXPECT_EQ(CloseoutStore::load(id, base, fm, kNow), std::nullopt);
        CloseoutStoreState state = CloseoutStoreState::fresh(id);
        EXPECT_THROW(CloseoutStore::save(state, base, fm), std::invalid_argument);
        EXPECT_THROW(CloseoutStore::remove(id, base, fm), std::invalid_argument);
        EXPECT_EQ(CloseoutStoreLock::acquire(id, base).has_value(), false);
    }
    // The file one level up is untouched and the base folder was never created, so each id was
    // refused before any folder was made.
    EXPECT_EQ(contentsOf(dir.path() / "Tolvin/store.json"), "x");
    EXPECT_FALSE(fs::exists(base));
}

TEST_F(CloseoutStoreTest, TheLongestSessionIdLeavesRoomForTheLongestSetAsideName) {
    const std::string id(CloseoutStore::kMaxSessionIdBytes, 'a');
    // The smallest 64-bit value has the longest decimal text, 20 characters with its minus sign,
    // so it gives the longest set-aside name that a time can produce.
    constexpr std::int64_t kLongestSeconds = std::numeric_limits<std::int64_t>::min();
    const std::string stem = asideName(id, kLongestSeconds);
    // Every earlier name is taken, so the last attempt's "-99" is needed.
    fs::create_directories(fs::path(base) / stem);
    // Takes suffixes 1 to 98; with the plain name above, that leaves "-99" as the last free name.
    // The loop follows the attempt limit while the expected suffix is a literal, so changing the
    // limit means changing both.
    for (int n = 1; n < CloseoutStore::kSetAsideAttempts - 1; ++n) {
        fs::create_directory(fs::path(base) / (stem + "-" + std::to_string(n)));
    }
    // First shows that an id at the limit saves and loads normally; the file is then replaced with
    // damaged bytes in the same folder.
    CloseoutStore::save(CloseoutStoreState::fresh(id), base, fm);
    EXPECT_EQ(CloseoutStore::load(id, base, fm, kNow), CloseoutStoreState::fresh(id));

    dir.write("Tolvin/closeout/" + id + "/store.json", "damaged");
    EXPECT_EQ(CloseoutStore::load(id, base, fm, kLongestSeconds), std::nullopt);
    const std::string last = stem + "-99";
    // With NAME_MAX at 255, the suffix takes 12 characters for ".unreadable-", 20 for the time and
    // 3 for "-99", which leaves 220 for the id. A longer marker or more attempts would require a
    // lower id limit.
    EXPECT_EQ(last.size(), std::size_t{NAME_MAX});
    EXPECT_EQ(contentsOf(fs::path(base) / last / "store.json"), "damaged");
    EXPECT_TRUE(fs::exists(fs::path(base) / ".locks" / (id + ".lock")));
}

TEST_F(CloseoutStoreTest, RemoveTakesTheChatsFolderWithEverythingInItAndNothingElse) {
    CloseoutStore::save(fullState("chat-1"), base, fm);
    CloseoutStore::save(fullState("chat-2"), base, fm);
    dir.write("Tolvin/closeout/chat-1/notes.txt", "gone");
    dir.write("Tolvin/closeout/chat-1/deeper/more/file", "gone");
    // The lock is a temporary and is released at the end of this statement. It is taken so that a
    // lock file exists, which the removal is then expected to leave in place.
    ASSERT_TRUE(CloseoutStoreLock::acquire("chat-1", base).has_value());

    CloseoutStore::remove("chat-1", base, fm);
    EXPECT_EQ(namesIn(base), (std::set<std::string>{"chat-2", ".locks"}));
    EXPECT_EQ(CloseoutStore::load("chat-2", base, fm, kNow), fullState("chat-2"));
    EXPECT_TRUE(fs::exists(fs::path(base) / ".locks/chat-1.lock"));

    // The removal's own error comes back, here that there is nothing to remove.
    try {
        // Removing twice is an error and not a silent success, so a caller that treats a missing
        // folder as fine has to catch this code itself.
        CloseoutStore::remove("chat-1", base, fm);
        ADD_FAILURE() << "removing a missing folder did not throw";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(error.path1(), chatFolder("chat-1"));
    }

    // A link in the chat's place goes; what it points at stays.
    dir.write("elsewhere/store.json", "kept");
    fs::create_directory_symlink(dir.path() / "elsewhere", chatFolder("chat-3"));
    CloseoutStore::remove("chat-3", base, fm);
    // Looks at the link itself. A plain existence check follows links, so it would also answer no
    // for a link left behind with its target deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(chatFolder("chat-3"))));
    EXPECT_EQ(contentsOf(dir.path() / "elsewhere/store.json"), "kept");
}

TEST_F(CloseoutStoreTest, SaveWritesIntoTheFolderOfTheStatesOwnSessionId) {
    CloseoutStore::save(CloseoutStoreState::fresh("chat-1"), base, fm);
    std::optional<CloseoutStoreState> loaded = CloseoutStore::load("chat-1", base, fm, kNow);
    ASSERT_TRUE(loaded.has_value());
    // Changing the id in memory redirects the next save to another folder. The first chat's file
    // is neither moved nor updated, so both exist afterwards.
    loaded->sessionId = "chat-2";
    CloseoutStore::save(*loaded, base, fm);
    EXPECT_EQ(CloseoutStore::load("chat-2", base, fm, kNow), loaded);
    EXPECT_EQ(CloseoutStore::load("chat-1", base, fm, kNow)->sessionId, "chat-1");
}

TEST_F(CloseoutStoreTest, AFailedSaveLeavesThePreviousFileWhole) {
    CloseoutStoreState state = fullState("chat-1");
    CloseoutStore::save(state, base, fm);
    std::string before = contentsOf(chatFolder("chat-1") / "store.json");

    CloseoutStoreState broken = state;
    // JSON has no form for infinity or NaN, so encoding throws. The previous file survives only if
    // that happens before it is replaced.
    broken.appendCostRecords({cloudCost(std::numeric_limits<double>::infinity())});
    EXPECT_THROW(CloseoutStore::save(broken, base, fm), json::EncodeError);
    // Starts again from the good state, otherwise the infinite cost added above would still cause
    // the throw and the NaN would go untested.
    broken = state;
    broken.dispatchRecords[0].counterfactualResumeUsd = std::nan("");
    EXPECT_THROW(CloseoutStore::save(broken, base, fm), json::EncodeError);

    EXPECT_EQ(contentsOf(chatFolder("chat-1") / "store.json"), before);
    // The store file must be the only name left, so a failed save may not leave a partial or
    // temporary file beside it.
    EXPECT_EQ(namesIn(chatFolder("chat-1")), (std::set<std::string>{"store.json"}));
}

// The machine's file system with chosen operations failing, as a full disk or a broken
// rename would make them.
class FaultyFileSystem final : public testing::ForwardingFileSystem {
  public:
    // A fault that is unset lets its operation go through to the real file system, so a test can
    // break one step and keep the rest working.
    std::optional<std::errc> folderFault;
    std::optional<std::errc> writeFault;
    std::optional<std::errc> renameFault;

    void makePrivateFolder(const std::string& path) const override {
        // Folder and write faults are thrown as system errors that carry the path, whereas the
        // rename below hands its error back as a return value. Code under test has to deal with
        // both styles.
        if (folderFault) throw std::system_error(std::make_error_code(*folderFault), path);
        real().makePrivateFolder(path);
    }
    void writeFileAtomically(const std::string& path, std::string_view bytes,
                             mode_t mode) const override {
        if (writeFault) throw std::system_error(std::make_error_code(*writeFault), path);
        real().writeFileAtomically(path, bytes, mode);
    }
    std::error_code renameWithoutReplacing(const std::string& from,
                                           const std::string& to) const override {
        if (renameFault) return std::make_error_code(*renameFault);
        return real().renameWithoutReplacing(from, to);
    }
};

TEST_F(CloseoutStoreTest, AFailingDiskLeavesThePreviousStoreAndReportsTheError) {
    CloseoutStore::save(fullState("chat-1"), base, fm);
    const std::string before = contentsOf(chatFolder("chat-1") / "store.json");
    CloseoutStoreState next = fullState("chat-1");
    // The store being saved must differ from the one on disk, or a save that wrongly went through
    // would look the same as one that left the old file alone.
    next.tailOffset += 100;

    struct Case {
        const char* name;
        FaultyFileSystem faults;
        std::errc error;
    };
    Case cases[] = {
        {"disk full while writing", {}, std::errc::no_space_on_device},
        {"folder cannot be made", {}, std::errc::read_only_file_system},
    };
    // The faults are set after the array is built because a class with virtual functions cannot be
    // filled by aggregate initialisation.
    cases[0].faults.writeFault = cases[0].error;
    // The chat's folder already exists from the first save, so this case also relies on saving to
    // ask for the folder each time.
    cases[1].faults.folderFault = cases[1].error;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            CloseoutStore::save(next, base, c.faults);
            ADD_FAILURE() << "the save did not report the failure";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), c.error);
        }
        // The raw bytes show that the file was not touched, and the load through the healthy file
        // system shows that it is still usable. Being intact also keeps that load from setting
        // anything aside, so the second case finds it in place.
        EXPECT_EQ(contentsOf(chatFolder("chat-1") / "store.json"), before);
        EXPECT_EQ(CloseoutStore::load("chat-1", base, fm, kNow), fullState("chat-1"));
    }
}

TEST_F(CloseoutStoreTest, AFailedSetAsideIsIgnoredAndLosesNothing) {
    dir.write("Tolvin/closeout/chat-1/store.json", "damaged");
    dir.write("Tolvin/closeout/chat-1/notes.txt", "kept");
    FaultyFileSystem faults;
    // Only the rename fails, so the load gets as far as taking the lock, as the lock folder shows,
    // and then has to give up quietly and answer with nothing.
    faults.renameFault = std::errc::io_error;
    EXPECT_EQ(CloseoutStore::load("chat-1", base, faults, kNow), std::nullopt);
    EXPECT_EQ(namesIn(base), (std::set<std::string>{".locks", "chat-1"}));
    EXPECT_EQ(contentsOf(chatFolder("chat-1") / "store.json"), "damaged");
    EXPECT_EQ(contentsOf(chatFolder("chat-1") / "notes.txt"), "kept");

    // A later load whose rename works sets the folder aside whole.
    EXPECT_EQ(CloseoutStore::load("chat-1", base, fm, kNow), std::nullopt);
    EXPECT_EQ(contentsOf(fs::path(base) / asideName("chat-1") / "store.json"), "damaged");
    EXPECT_EQ(contentsOf(fs::path(base) / asideName("chat-1") / "notes.txt"), "kept");
}

TEST_F(CloseoutStoreTest, UnknownKeysAreIgnoredAndNotWrittenBack) {
    json::Json object = toJson(fullState("chat-1"));
    // One unknown key is put at the top level and one inside a chunk, since both levels have to
    // tolerate fields they do not know.
    object["futureField"] = {1, 2};
    object[keys::kChunks][0]["extra"] = true;
    object[keys::kCostRecords] = nullptr;  // null reads as absent
    dir.write("Tolvin/closeout/chat-1/store.json", object.dump());

    std::optional<CloseoutStoreState> loaded = CloseoutStore::load("chat-1", base, fm, kNow);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->costRecords, std::nullopt);
    // The loaded state has no place for unknown keys, so a load followed by a save drops them for
    // good.
    CloseoutStore::save(*loaded, base, fm);
    std::string saved = contentsOf(chatFolder("chat-1") / "store.json");
    // Searches the raw text at every depth. A known key or a value containing either word would
    // fail this too, so such names have to be avoided in the shared state.
    EXPECT_EQ(saved.find("futureField"), std::string::npos);
    EXPECT_EQ(saved.find("extra"), std::string::npos);
}

TEST_F(CloseoutStoreTest, AStoreWithoutTheCloudHandoffOrGradedRunsLoadsAsBefore) {
    // As written before either field existed.
    json::Json object = toJson(fullState("chat-1"));
    object.erase(keys::kCloudHandoff);
    // The bare record never had this key, so erasing it there changes nothing; the full one loses
    // a value that was set.
    for (json::Json& record : object[keys::kDispatchRecords]) record.erase("checksPassed");
    dir.write("Tolvin/closeout/chat-1/store.json", object.dump());

    CloseoutStoreState expected = fullState("chat-1");
    expected.cloudHandoff.reset();
    for (CloudDispatchRecord& record : expected.dispatchRecords) record.checksPassed.reset();
    EXPECT_EQ(CloseoutStore::load("chat-1", base, fm, kNow), expected);
}

TEST_F(CloseoutStoreTest, FailuresWithoutWordRangesCausesOrContextSizesLoadAsBefore) {
    CloseoutStoreState state = fullState("chat-1");
    // The first entry has a cause and the second has none, so the written and the omitted form can
    // both be checked before the keys are taken out.
    state.generationFailures = {{CloseoutFailureKind::other, "x", "timed out: 5 s"},
                                {CloseoutFailureKind::other, "y"}};
    json::Json object = toJson(state);
    // Confirms that the keys are really written before they are erased. Otherwise a renamed key
    // would make the erasing do nothing, and the test would no longer stand for an older store.
    EXPECT_EQ(object[keys::kFailures][0]["wordCount"], 40);
    EXPECT_FALSE(object[keys::kFailures][1].contains("wordStart"));
    EXPECT_FALSE(object[keys::kGenerationFailures][1].contains("cause"));
    for (const char* key : {"wordStart", "wordCount", "cause"}) {
        object[keys::kFailures][0].erase(key);
    }
    object[keys::kGenerationFailures][0].erase("cause");
    EXPECT_EQ(object[keys::kReduceFailures][0]["contextSize"], 4096);
    EXPECT_EQ(object[keys::kReduceFailures][0]["reportedContextSize"], 1'000'000);
    EXPECT_EQ(object[keys::kReduceFailures][0]["cause"], cutShortReason("stopped at 200 tokens"));
    for (const char* key : {"contextSize", "reportedContextSize", "cause"}) {
        object[keys::kReduceFailures][0].erase(key);
    }
    dir.write("Tolvin/closeout/chat-1/store.json", object.dump());

    // The expected state is the saved one with just the erased values reset, so a missing key must
    // read as unset and not as zero or an empty text.
    CloseoutStoreState expected = state;
    expected.failures[0].wordStart.reset();
    expected.failures[0].wordCount.reset();
    expected.failures[0].cause.reset();
    expected.generationFailures[0].cause.reset();
    expected.reduceFailures[0].contextSize.reset();
    expected.reduceFailures[0].reportedContextSize.reset();
    expected.reduceFailures[0].cause.reset();
    EXPECT_EQ(CloseoutStore::load("chat-1", base, fm, kNow), expected);
}

TEST(CloseoutStoreStateTest, CoverageAndDirtinessFollowTheTree) {
    CloseoutChunk chunk{0, 0, 9, 3, "s", "h", 1, 1};
    struct Case {
        const char* name;
        std::size_t chunks;
        std::vector<std::size_t> firstLevelChildren;
        std::int64_t covered;
        bool dirty;
    };
    // Coverage is the number of children on the first level; without levels, one chunk covers
    // itself. With children 2 and 1 the tree covers 3, so four chunks leave one over and the state
    // is dirty, while three do not. Two chunks without a tree count 1 covered and are dirty.
    const Case cases[] = {
        {"no chunks", 0, {}, 0, false},
        {"one chunk, no levels", 1, {}, 1, false},
        {"two chunks, no levels", 2, {}, 1, true},
        {"tree over three of four", 4, {2, 1}, 3, true},
        {"tree over all", 3, {2, 1}, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseoutStoreState state = CloseoutStoreState::fresh("x");
        state.chunks.assign(c.chunks, chunk);
        // An empty list stands for a tree with no levels, not for a level without nodes.
        if (!c.firstLevelChildren.empty()) {
            CloseoutTree::Level level;
            for (std::size_t n : c.firstLevelChildren) {
                level.nodes.push_back(
                    CloseoutTree::Node::make(std::vector<std::string>(n, "h"), "s", false));
            }
            state.tree.levels.push_back(level);
        }
        EXPECT_EQ(state.treeCoveredChunkCount(), c.covered);
        EXPECT_EQ(state.isDirty(), c.dirty);
    }
    // A chunk that is the whole of its text uses the bare hash. One of several pieces adds its
    // position, so pieces with the same hash remain distinct leaves.
    EXPECT_EQ((CloseoutChunk{0, 0, 9, 3, "s", "h", 1, 1}).leafIdentityHash(), "h");
    EXPECT_EQ((CloseoutChunk{0, 0, 9, 3, "s", "h", 2, 3}).leafIdentityHash(), "h#2of3");
}

// One record is kept per degraded node, its latest; records of a node that healed, that was
// combined from other children since, or that is no longer there go.
TEST(CloseoutStoreStateTest, OneFailureRecordIsKeptPerDegradedNodeItsLatest) {
    using K = CloseoutFailureKind;
    CloseoutStoreState state = CloseoutStoreState::fresh("x");
    // The last argument marks a node as degraded: the left node and the root are, the right one is
    // not. The root's children are the content hashes of the level below, so its records match
    // only while those nodes keep their content.
    const auto left = CloseoutTree::Node::make({"a", "b"}, "a b", true);
    const auto right = CloseoutTree::Node::make({"c", "d"}, "(c+d)", false);
    const auto root = CloseoutTree::Node::make({left.contentHash, right.contentHash}, "j", true);
    state.tree.levels = {CloseoutTree::Level{{left, right}}, CloseoutTree::Level{{root}}};
    const std::vector<std::string> rootChildren = root.childHashes;
    // Level and node numbers in the records start at 1, while the lookup further down takes
    // indexes from 0: the record {1, 1} belongs to the node at (0, 0).
    state.reduceFailures = {
        {1, 1, {"a", "b"}, K::other, std::nullopt, std::nullopt},
        {2, 1, rootChildren, K::exceededContextWindowSizeAtFloor, 4096, 4096},
        {1, 2, {"c", "d"}, K::other, std::nullopt, std::nullopt},    // healed since
        {1, 1, {"a", "x"}, K::refusal, std::nullopt, std::nullopt},  // other children
        {3, 1, {"gone"}, K::other, std::nullopt, std::nullopt},      // no such level
        {1, 1, {"a", "b"}, K::refusal, std::nullopt, std::nullopt},  // the latest of its node
        {2, 1, rootChildren, K::exceededContextWindowSizeAtFloor, 8192, 8192},
    };
    EXPECT_TRUE(state.hasCombinesTooLong());
    ASSERT_NE(state.reduceFailureOf(0, 0), nullptr);
    EXPECT_EQ(state.reduceFailureOf(0, 0)->kind, K::refusal);
    // A record with matching children exists for the right node, but the node is no longer
    // degraded, so the lookup ignores it even before the cleanup has run.
    EXPECT_EQ(state.reduceFailureOf(0, 1), nullptr);

    // Seven records shrink to two. The first two give way to later ones for the same nodes, and
    // the third, fourth and fifth no longer match a degraded node.
    state.keepReduceFailuresOfDegradedNodesOnly();
    EXPECT_EQ(state.reduceFailures,
              (std::vector<CloseoutReduceFailure>{
                  {1, 1, {"a", "b"}, K::refusal, std::nullopt, std::nullopt},
                  {2, 1, rootChildren, K::exceededContextWindowSizeAtFloor, 8192, 8192}}));
    // With both flags cleared by hand, no record has a node to belong to. The answer about
    // combinations that are too long then turns false as well, since it is drawn from the
    // remaining records.
    state.tree.levels[0].nodes[0].degraded = false;
    state.tree.levels[1].nodes[0].degraded = false;
    state.keepReduceFailuresOfDegradedNodesOnly();
    EXPECT_TRUE(state.reduceFailures.empty());
    EXPECT_FALSE(state.hasCombinesTooLong());
}

// A combination too long for the context is held back only while the model reports the
// context that the call filled: a smaller, larger or lapsed report may be the one that holds it
// (a server may overstate or understate, or stop saying), and so may the very context reported
// then when the call held less of it. An older record holds only the size the server reported.
// The desk blames the context only for a node that filled it.
TEST(CloseoutStoreStateTest, ACombinationIsHeldBackOnlyWhileTheContextItFilledIsReported) {
    using K = CloseoutFailureKind;
    constexpr K kTooLong = K::exceededContextWindowSizeAtFloor;
    using Reported = std::optional<std::int64_t>;
    struct Case {
        const char* name;
        CloseoutReduceFailure record;
        bool filled;
        std::vector<std::pair<Reported, bool>> heldAt;  // reported size, held back
    };
    const std::vector<std::string> children = {"a", "b"};
    // The last two values of a record are the context size and the reported size. It filled the
    // context when the first reaches the second: 5000 against 4096 does, 4096 against 1,000,000
    // does not. It is then held at the reported size alone, so the 5000 record is held at 4096 but
    // not at 5000. When only the context size is known, it serves as the reported one.
    const Case cases[] = {
        {"refused where it said it would",
         {1, 1, children, kTooLong, 4096, 4096},
         true,
         {{4096, true}, {2048, false}, {4097, false}, {std::nullopt, false}}},
        {"held more than the context reported",
         {1, 1, children, kTooLong, 5000, 4096},
         true,
         {{4096, true}, {5000, false}}},
        {"refused at 4,096 while 1,000,000 was reported",
         {1, 1, children, kTooLong, 4096, 1'000'000},
         false,
         {{1'000'000, false}, {4096, false}, {32768, false}}},
        {"an older record holding the reported size alone",
         {1, 1, children, kTooLong, 1'000'000, std::nullopt},
         true,
         {{1'000'000, true}, {4096, false}, {2'000'000, false}}},
        {"an error, not the context",
         {1, 1, children, K::other, std::nullopt, std::nullopt},
         false,
         {{4096, false}}},
        {"refused at a context nothing told, the fallback reported",
         {1, 1, children, kTooLong, std::nullopt, 4096},
         false,
         {{4096, false}, {std::nullopt, false}}},
        {"a record from before any size was kept",
         {1, 1, children, kTooLong, std::nullopt, std::nullopt},
         false,
         {{4096, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.record.filledTheReportedContext(), c.filled);
        for (const auto& [reported, heldBack] : c.heldAt) {
            // An absent report is printed as -1 in a failure message, which no real size could be
            // mistaken for.
            EXPECT_EQ(c.record.heldAt(reported), heldBack) << reported.value_or(-1);
        }
    }
}

// Pieces of a 10,000-byte chat: chunks over 0-999 and 1000-2999 (two pieces), a failed piece
// over 3000-4999, a chunk over 5000-6999; the tail at 7000.
CloseoutStoreState piecesWithAFailure() {
    CloseoutStoreState state = CloseoutStoreState::fresh("x");
    // Ranges include their last byte, so the tail is one past the final chunk's 6999. Tests that
    // mean "at the tail" use 7000 and depend on this value.
    state.tailOffset = 7000;
    state.chunks = {CloseoutChunk{0, 0, 999, 1, "a", "ha", 1, 1},
                    CloseoutChunk{1, 1000, 2999, 1, "b1", "hb", 1, 2},
                    CloseoutChunk{2, 1000, 2999, 1, "b2", "hb", 2, 2},
                    CloseoutChunk{3, 5000, 6999, 1, "d", "hd", 1, 1}};
    // The failed piece has no chunk and so no leaf in the tree below, which covers all four
    // chunks. The gap at 3000 is therefore visible only through this record.
    state.failures = {CloseoutChunkFailure{3000, 4999, "hc", CloseoutFailureKind::other, 1, 1}};
    state.tree.levels = {CloseoutTree::Level{
        {CloseoutTree::Node::make({"ha", "hb#1of2", "hb#2of2", "hd"}, "a b1 b2 d", false)}}};
    return state;
}

TEST(CloseoutStoreStateTest, TheDigestEndsWhereItsCoverageEnds) {
    CloseoutStoreState lone = CloseoutStoreState::fresh("x");
    lone.tailOffset = 7000;
    lone.chunks = {CloseoutChunk{0, 0, 6999, 1, "all of it", "h", 1, 1}};
    // The failure is cleared so that only the tree's reach matters. The first piece of 1000 to
    // 2999 is covered and the second is not, so the unsummarised text starts at 1000, the
    // beginning of the shared range.
    CloseoutStoreState uncovered = piecesWithAFailure();
    uncovered.failures.clear();
    uncovered.tree.levels = {
        CloseoutTree::Level{{CloseoutTree::Node::make({"ha", "hb#1of2"}, "a b1", false)}}};
    // Four chunks without a tree have no digest, unlike the lone chunk above: no single summary
    // stands for all of them.
    CloseoutStoreState noTree = piecesWithAFailure();
    noTree.tree = {};
    // A damaged store: two nodes on top, the first standing for only half the chunks.
    CloseoutStoreState twoTops = uncovered;
    twoTops.tree.levels = {
        CloseoutTree::Level{{CloseoutTree::Node::make({"ha", "hb#1of2"}, "a b1", false),
                             CloseoutTree::Node::make({"hb#2of2", "hd"}, "b2 d", false)}}};
    struct Case {
        const char* name;
        CloseoutStoreState state;
        std::optional<std::string> digest;
        std::int64_t firstUnsummarised;
    };
    const Case cases[] = {
        // A chat held as one chunk has no tree: that chunk is the digest.
        {"a lone chunk is its own digest", lone, "all of it", 7000},
        {"a failed piece", piecesWithAFailure(), "a b1 b2 d", 3000},
        // The pieces the tree does not cover yet are outside the digest.
        {"chunks the tree does not cover yet", uncovered, "a b1", 1000},
        {"no digest: everything is unsummarised", noTree, std::nullopt, 0},
        {"a damaged tree is no digest", twoTops, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In the failed-piece case the digest text includes the chunk from 5000 on, yet the first
        // unsummarised byte is 3000. The earliest gap decides, not the last byte that was
        // summarised.
        EXPECT_EQ(c.state.digestSummary(), c.digest);
        EXPECT_EQ(c.state.firstUnsummarisedByte(), c.firstUnsummarised);
    }
}

TEST(CloseoutStoreStateTest, FailuresHoldTheChatBackUntilARewindRetriesThem) {
    CloseoutStoreState failedPiece = piecesWithAFailure();
    // The bake sits exactly at the tail, so it would look up to date by its offset. The failed
    // piece still has to hold the chat back.
    failedPiece.bakedArtifact = CloseoutBakedArtifact{{}, {}, 7000};
    EXPECT_TRUE(failedPiece.isHeldBackByFailures());
    const CloseoutStoreState rewound = failedPiece.rewoundToRetryFailures();
    // The tail goes back to where the failed piece starts, at 3000. The chunk at 5000 lies beyond
    // that and is dropped, which leaves three, and mapping then covers that stretch again along
    // with the failed one.
    EXPECT_EQ(rewound.tailOffset, 3000);
    ASSERT_EQ(rewound.chunks.size(), 3u);
    EXPECT_EQ(rewound.chunks.back().summary, "b2");
    EXPECT_TRUE(rewound.failures.empty());
    // A handoff baked without the failed piece is no handoff for the text once it is mapped.
    EXPECT_FALSE(rewound.bakedArtifact);
    // The tree covered the dropped chunk: it is built again over what is kept.
    EXPECT_TRUE(rewound.tree.levels.empty());
    EXPECT_FALSE(rewound.isHeldBackByFailures());

    // With the piece failure cleared, what holds the chat back is a generation attempt made at the
    // present tail that ended in a failure.
    CloseoutStoreState failedHandoff = piecesWithAFailure();
    failedHandoff.failures.clear();
    failedHandoff.lastGenerationAttemptTailOffset = 7000;
    failedHandoff.generationFailures = {
        {CloseoutFailureKind::other, "reduce step produced no closeout document"}};
    EXPECT_TRUE(failedHandoff.isHeldBackByFailures());
    CloseoutStoreState retried = failedHandoff.rewoundToRetryFailures();
    EXPECT_EQ(retried.lastGenerationAttemptTailOffset, std::nullopt);
    // Putting the one cleared value back makes the two states equal, which shows that the rewind
    // changed nothing else and that the original was not modified.
    retried.lastGenerationAttemptTailOffset = 7000;
    EXPECT_EQ(retried, failedHandoff);

    // Neither a handoff current at the tail nor a transcript naming no repository holds it back.
    CloseoutStoreState baked = failedHandoff;
    baked.bakedArtifact = CloseoutBakedArtifact{{}, {}, 7000};
    // A passing bake at the tail outweighs the recorded generation failure, which is still in the
    // list at this point.
    baked.bakedArtifact->verdict.overallPass = true;
    EXPECT_TRUE(baked.hasCurrentBake());
    EXPECT_FALSE(baked.isHeldBackByFailures());
    // A handoff at the tail that failed its checks does, and a rewind lets the bake run again
    // while keeping that handoff until a new one replaces it.
    CloseoutStoreState failedChecks = baked;
    // The generation failure is removed so that the failed verdict is the only remaining reason to
    // hold the chat back.
    failedChecks.generationFailures.clear();
    failedChecks.bakedArtifact->verdict.overallPass = false;
    EXPECT_FALSE(failedChecks.hasCurrentBake());
    EXPECT_TRUE(failedChecks.bakeFailedChecksAtTail());
    EXPECT_TRUE(failedChecks.isHeldBackByFailures());
    CloseoutStoreState rebake = failedChecks.rewoundToRetryFailures();
    EXPECT_EQ(rebake.lastGenerationAttemptTailOffset, std::nullopt);
    EXPECT_EQ(rebake.bakedArtifact, failedChecks.bakedArtifact);
    // A missing repository root is a property of the transcript, so trying again on the same text
    // would not help; this reason alone is not counted as something to retry.
    CloseoutStoreState rootless = failedHandoff;
    rootless.generationFailures = {
        {CloseoutFailureKind::other, CloseoutGenerationFailure::kRepoRootNotFound}};
    EXPECT_FALSE(rootless.isHeldBackByFailures());
    // The failed attempt was made at 7000 and the tail is now 9000. A failure recorded for an
    // earlier tail does not hold back a chat that has grown since.
    CloseoutStoreState grown = failedHandoff;
    grown.tailOffset = 9000;
    EXPECT_FALSE(grown.isHeldBackByFailures());
}

TEST(CloseoutStoreStateTest, ACloudHandoffStaysInForceUntilAHandoffMadeHereCoversMore) {
    CloseoutStoreState state = piecesWithAFailure();  // tail offset 7000
    // Without a cloud handoff the answers are a null pointer and false, so callers may ask before
    // checking whether one exists.
    EXPECT_EQ(state.cloudHandoffInForce(), nullptr);
    EXPECT_FALSE(state.cloudHandoffIsCurrent(7000));
    state.cloudHandoff = CloseoutBakedArtifact{{}, {}, 7500};
    // The result points into the state's own handoff and is no copy, so it must not outlive the
    // state or a reset of that field.
    EXPECT_EQ(state.cloudHandoffInForce(), &*state.cloudHandoff);
    EXPECT_TRUE(state.cloudHandoffIsCurrent(7500));
    // With no offset to compare against, the handoff counts as current; with one, it has to reach
    // at least that far, so 7500 passes and 7501 does not.
    EXPECT_TRUE(state.cloudHandoffIsCurrent(std::nullopt));
    // The chat went on: still in force, no longer covering it.
    EXPECT_FALSE(state.cloudHandoffIsCurrent(7501));
    EXPECT_EQ(state.cloudHandoffInForce(), &*state.cloudHandoff);
    // A handoff made here at an offset the cloud one covers does not replace it; one that covers
    // more and passed its checks does once no piece of it failed, and one that failed them does
    // not.
    state.bakedArtifact = CloseoutBakedArtifact{{}, {}, 7000};
    state.bakedArtifact->verdict.overallPass = true;
    EXPECT_EQ(state.cloudHandoffInForce(), &*state.cloudHandoff);
    state.tailOffset = 8000;
    // The tail and the local bake move to 8000 together, past the cloud handoff's 7500. Coverage
    // alone would now favour the local one, which leaves the failed piece as the single obstacle.
    state.bakedArtifact->sourceTailOffset = 8000;
    ASSERT_FALSE(state.failures.empty());
    EXPECT_EQ(state.cloudHandoffInForce(), &*state.cloudHandoff) << "a piece of it failed";
    state.failures.clear();
    EXPECT_EQ(state.cloudHandoffInForce(), nullptr);
    // The verdict is looked at on each call, so a local handoff that stops passing gives way to
    // the cloud one again. That one is in force but not current, as 7500 does not reach 8000.
    state.bakedArtifact->verdict.overallPass = false;
    EXPECT_EQ(state.cloudHandoffInForce(), &*state.cloudHandoff);
    EXPECT_FALSE(state.cloudHandoffIsCurrent(8000));
}

}  // namespace
}  // namespace tolvin
