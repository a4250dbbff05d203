#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <ostream>

#include "base/hashing/sha256.h"
#include "daemon/engine/live_engine.h"
#include "daemon/engine/persisted_state_codec.h"
#include "daemon/engine/persisted_state_io.h"
#include "daemon/engine/scratch_keys.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace K = ScratchKeys;
using testing::TempDir;

PersistedState sample(const std::string& root) {
    PersistedState s;
    s.root = root;
    s.fileOffsets = {{"/r/p/a.jsonl", 1234}, {"/r/p/a/subagents/x.jsonl", 0}};
    FileMediaState media;
    media.sessionId = "a";
    media.pendingImageTokens = 7;
    media.runUsdSoFar = 0.125;
    media.runLastImageAt = 1'780'000'000.25;
    media.openRequestId = "req_1";
    media.openCostUSD = 0.0123;
    media.openFamily = "opus";
    media.openIsStub = false;
    media.openTurnCounted = true;
    s.fileMediaState = {{"/r/p/a.jsonl", media}};
    SessionLiveState full;
    full.project = "app";
    full.projectDirPath = "/r/p";
    full.lastActivity = 1'780'000'100.5;
    full.lastModel = "claude-opus-5";
    full.lastContextTokens = 99;
    full.contextTurnAt = 1'780'000'100.5;
    full.lastCacheWriteAt = 1'780'000'000;
    full.lastCacheWriteWasEphemeral1h = true;
    full.setupTaxAt = 1'779'999'000;
    full.setupTax = SetupTaxCapture{std::nullopt, 1, 2, 3, 4, 5, "claude-opus-5"};
    full.customTitle = "mine";
    full.aiTitle = "generated";
    full.firstUserMessage = "hello there";
    full.firstCommand = "/review PR 42";
    SessionLiveState bare;
    bare.projectDirPath = "/r/q";
    s.sessionState = {{"a", full}, {"b", bare}};
    s.quotaLastEventAt = "2026-08-05T10:00:00.000Z";
    s.quotaResetsNote = "resets 3pm (UTC)";
    s.newLinesSeen = 40;
    s.newLinesSkipped = 2;
    s.todayBoundary = 1'779'926'400;
    s.todaySpentUSD = 1.5;
    s.todayTurns = 3;
    s.todayTokensByFamily = {{"opus", 500}};
    s.todayHeldWithoutOffsets = {"/r/p/gone.jsonl", "/r/q/b.jsonl"};
    s.recentBurns = {{1'780'000'000.75, 0.5, true, 10}, {1'779'999'000, 0.25, false, 4}};
    WindowScan::Walls walls;
    walls.session.wall = CutoffObservation{12.5, 1000};
    walls.week.latestResetInstant = 1'780'100'000;
    walls.weekTopModel.latestResetPhrase = "resets 9am (UTC)";
    s.cachedWalls = walls;
    s.subagentLastModel = {{"/r/p/a/subagents/x.jsonl", "claude-haiku-4-5"}};
    s.seenRequestIds = {"req_1", "req_2"};
    s.fileHeads = {{"/r/p/a.jsonl", {4096, "0123456789abcdef"}}};
    KeptOdometer kept;
    kept.lifetimeReceipt.period = {"2026-07-01T09:00:00.000Z", "2026-08-05T12:00:00.000Z"};
    kept.lifetimeReceipt.totals.spent_usd = 0.1 + 0.2;  // not a short decimal
    kept.lifetimeReceipt.totals.turns = 41;
    kept.lifetimeReceipt.waste.total_usd = 1.25;
    kept.todayWindowedReceipt.totals.spent_usd = 1.5;
    kept.todayWindowedReceipt.mac_first.categories = {
        {MacFirstCategoryKey::mediaReads, "media", 0.75, {}, 1, std::nullopt}};
    kept.windowedTokensByFamily = {{{"opus", 500}, {"sonnet", 7}}};
    kept.equality = FeedDiagnosticsEquality{false, 2.5, "2026-08-05T12:00:00.000Z", 4.0, 3};
    kept.dayStart = 1'779'926'400;
    kept.timeZoneId = "Europe/Berlin";
    kept.pricingFingerprint = "ab12";
    kept.programVersion = "0.1.0";
    TranscriptPart part;
    part.path = "/r/p/a.jsonl";
    part.chat = std::string("/r/p") + '\0' + "a";
    part.folders = {{2049, 12}, {2049, 2}};
    part.wasteShare = {0.25, 0, 0, 0};
    part.turns = {{7, 0.5, 1'780'000'000.75}, {0, 0.125, std::numeric_limits<double>::quiet_NaN()}};
    kept.lifetimeParts = FigureParts{"/r", {2049, 2}, {part}};
    s.keptOdometer = kept;
    return s;
}

TEST(PersistedStateTest, RoundTripsEveryField) {
    const PersistedState state = sample("/r");
    EXPECT_EQ(PersistedStateCodec::decode(PersistedStateCodec::encode(state)), state);
    PersistedState empty;
    empty.root = "/r";
    EXPECT_EQ(PersistedStateCodec::decode(PersistedStateCodec::encode(empty)), empty);
}

TEST(PersistedStateTest, InstantsAreSecondsSince2001AndAbsentOptionalsAreLeftOut) {
    const json::Json doc = PersistedStateCodec::toJson(sample("/r"));
    EXPECT_DOUBLE_EQ(doc[K::todayBoundary].get<double>(), 1'779'926'400 - 978'307'200.0);
    EXPECT_DOUBLE_EQ(doc[K::recentBurns][0][K::timestamp].get<double>(),
                     1'780'000'000.75 - 978'307'200.0);
    const json::Json& bare = doc[K::sessionState]["b"];
    for (const char* key : {K::lastActivity, K::contextTurnAt, K::lastCacheWriteAt, K::setupTaxAt,
                            K::setupTax, K::customTitle, K::aiTitle, K::firstUserMessage,
                            K::firstCommand}) {
        EXPECT_FALSE(bare.contains(key)) << key;
    }
    EXPECT_FALSE(doc[K::sessionState]["a"][K::setupTax].contains(K::requestId));
    EXPECT_EQ(doc[K::stateVersion], 3);
}

// Earlier versions kept a first line with nothing of the user's as it was: its command, if it
// names one, is the title now, and its tags never are.
TEST(PersistedStateTest, AFirstLineKeptWithClaudeCodesTagsGivesItsCommandOrNothing) {
    json::Json doc = PersistedStateCodec::toJson(sample("/r"));
    json::Json& a = doc[K::sessionState]["a"];
    a.erase(K::firstCommand);
    a[K::firstUserMessage] = "<command-name>/clear</command-name> <command-args></command-args>";
    doc[K::sessionState]["b"][K::firstUserMessage] = "<system-reminder> The user opened the f";
    const PersistedState state = PersistedStateCodec::decode(doc.dump());
    EXPECT_EQ(state.sessionState.at("a").firstUserMessage, std::nullopt);
    EXPECT_EQ(state.sessionState.at("a").firstCommand, "/clear");
    EXPECT_EQ(state.sessionState.at("b").firstUserMessage, std::nullopt);
    EXPECT_EQ(state.sessionState.at("b").firstCommand, std::nullopt);
}

struct Damage {
    const char* what;
    void (*apply)(json::Json&);
    bool loads;
};

void PrintTo(const Damage& c, std::ostream* os) {
    *os << c.what;
}

class PersistedStateDamageTest : public ::testing::TestWithParam<Damage> {};

TEST_P(PersistedStateDamageTest, DamagedDocumentsAreRefusedWhole) {
    json::Json doc = PersistedStateCodec::toJson(sample("/r"));
    GetParam().apply(doc);
    TempDir dir;
    const std::string path = dir.write("state.json", doc.dump());
    EXPECT_EQ(PersistedStateIO::load(path, "/r").has_value(), GetParam().loads) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PersistedStateDamageTest,
    ::testing::Values(
        Damage{"optional keys missing",
               [](json::Json& d) {
                   for (const char* key : {K::cachedWalls, K::quotaLastEventAt, K::quotaResetsNote,
                                           K::todayBoundary, K::fileHeads, K::keptOdometer,
                                           K::todayHeldWithoutOffsets})
                       d.erase(key);
               },
               true},
        Damage{"unknown keys",
               [](json::Json& d) {
                   d["future"] = {{"x", 1}};
                   d[K::sessionState]["a"]["new"] = 2;
               },
               true},
        Damage{"whole-valued double", [](json::Json& d) { d[K::todayTurns] = 3.0; }, true},
        Damage{"no seenRequestIds", [](json::Json& d) { d.erase(K::seenRequestIds); }, false},
        Damage{"no recentBurns", [](json::Json& d) { d.erase(K::recentBurns); }, false},
        Damage{"version 2", [](json::Json& d) { d[K::stateVersion] = 2; }, false},
        Damage{"offset as text", [](json::Json& d) { d[K::fileOffsets]["/r/p/a.jsonl"] = "12"; },
               false},
        // A reader cannot start before the file, so such a file would never be read again.
        Damage{"negative offset", [](json::Json& d) { d[K::fileOffsets]["/r/p/a.jsonl"] = -5; },
               false},
        Damage{"fractional offset", [](json::Json& d) { d[K::fileOffsets]["/r/p/a.jsonl"] = 1.5; },
               false},
        Damage{"boolean count", [](json::Json& d) { d[K::newLinesSeen] = true; }, false},
        Damage{"burn without tokens", [](json::Json& d) { d[K::recentBurns][0].erase(K::tokens); },
               false},
        Damage{"setup tax without model",
               [](json::Json& d) { d[K::sessionState]["a"][K::setupTax].erase(K::model); }, false},
        Damage{"media without flag",
               [](json::Json& d) { d[K::fileMediaState]["/r/p/a.jsonl"].erase(K::openIsStub); },
               false},
        Damage{"walls without week", [](json::Json& d) { d[K::cachedWalls].erase(K::week); },
               false},
        Damage{"media as a list", [](json::Json& d) { d[K::fileMediaState] = json::Json::array(); },
               false},
        Damage{"chats as null", [](json::Json& d) { d[K::sessionState] = nullptr; }, false},
        Damage{"request ids as text", [](json::Json& d) { d[K::seenRequestIds] = "r1"; }, false},
        Damage{"request ids as null", [](json::Json& d) { d[K::seenRequestIds] = nullptr; },
               false},
        Damage{"request id as number", [](json::Json& d) { d[K::seenRequestIds].push_back(5); },
               false},
        Damage{"a path today holds as a number",
               [](json::Json& d) { d[K::todayHeldWithoutOffsets].push_back(5); }, false},
        Damage{"file head of no bytes",
               [](json::Json& d) { d[K::fileHeads]["/r/p/a.jsonl"][K::bytes] = 0; }, false},
        Damage{"file head without fingerprint",
               [](json::Json& d) { d[K::fileHeads]["/r/p/a.jsonl"].erase(K::fingerprint); }, false},
        Damage{"kept odometer without its zone",
               [](json::Json& d) { d[K::keptOdometer].erase(K::timeZoneId); }, false},
        Damage{"kept odometer's check without its time",
               [](json::Json& d) { d[K::keptOdometer][K::equality].erase(K::checkedAt); }, false},
        Damage{"kept receipt as text",
               [](json::Json& d) { d[K::keptOdometer][K::todayWindowedReceipt] = "{}"; }, false},
        Damage{"kept tokens as text",
               [](json::Json& d) { d[K::keptOdometer][K::windowedTokensByFamily]["opus"] = "5"; },
               false},
        Damage{"kept odometer without its optional parts",
               [](json::Json& d) {
                   d[K::keptOdometer].erase(K::equality);
                   d[K::keptOdometer].erase(K::windowedTokensByFamily);
                   d[K::keptOdometer].erase(K::lifetimeParts);
               },
               true},
        Damage{"kept parts of a transcript outside the root",
               [](json::Json& d) {
                   d[K::keptOdometer][K::lifetimeParts]["parts"][0]["path"] = "/q/p/a.jsonl";
               },
               false},
        Damage{"kept parts as text",
               [](json::Json& d) { d[K::keptOdometer][K::lifetimeParts] = "parts"; }, false},
        Damage{"not an object", [](json::Json& d) { d = json::Json::array(); }, false}));

// The parse hands the maps' members over one by one; one given twice, which a parsed document
// would have kept one of, refuses the file.
TEST(PersistedStateTest, ANameGivenTwiceInAMapRefusesTheFile) {
    const std::string text = PersistedStateCodec::encode(sample("/r"));
    for (const char* key : {K::fileOffsets, K::fileMediaState, K::sessionState}) {
        const std::string opening = std::string("\"") + key + "\":{";
        const std::size_t at = text.find(opening);
        ASSERT_NE(at, std::string::npos) << key;
        const std::size_t begin = at + opening.size();
        json::Json first = json::parse(text).at(key);
        const std::string member = json::Json(first.items().begin().key()).dump() + ":" +
                                   first.items().begin().value().dump() + ",";
        std::string twice = text;
        twice.insert(begin, member);
        EXPECT_THROW(PersistedStateCodec::decode(twice), json::DecodeError) << key;
        EXPECT_NO_THROW(PersistedStateCodec::decode(text));
    }
}

TEST(PersistedStateIOTest, RootMustMatchExactly) {
    TempDir dir;
    const std::string path = dir.str() + "/state.json";
    PersistedStateIO::save(sample("/r/projects"), path);
    EXPECT_TRUE(PersistedStateIO::load(path, "/r/projects"));
    EXPECT_FALSE(PersistedStateIO::load(path, "/r/projects/"));
    EXPECT_NE(PersistedStateIO::pathForRoot("/s", "/r/projects"),
              PersistedStateIO::pathForRoot("/s", "/r/projects/"));
    EXPECT_EQ(PersistedStateIO::pathForRoot("/s", "/r/projects"),
              "/s/state-" + sha256Hex("/r/projects") + ".json");
    EXPECT_EQ(PersistedStateIO::scratchDirectory("/run/user/1/tolvin"),
              "/run/user/1/tolvin/zember-daemon-scratch");
}

TEST(PersistedStateIOTest, MissingOrGarbledFilesGiveNothing) {
    TempDir dir;
    EXPECT_FALSE(PersistedStateIO::load(dir.str() + "/none.json", "/r"));
    EXPECT_FALSE(PersistedStateIO::load(dir.write("bad.json", "{\"stateVersion\":3,"), "/r"));
    EXPECT_FALSE(PersistedStateIO::load(dir.write("deep.json", std::string(100000, '[')), "/r"));
    EXPECT_FALSE(PersistedStateIO::load(dir.str(), "/r"));
}

TEST(PersistedStateIOTest, SaveCreatesTheFolderOwnerOnly) {
    TempDir dir;
    const std::string path = dir.str() + "/runtime/zember-daemon-scratch/state.json";
    PersistedStateIO::save(sample("/r"), path);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(PersistedStateIO::load(path, "/r"), sample("/r"));

    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    PersistedStateIO::save(sample("/r"), "bare.json");
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "bare.json"));
}

TEST(PersistedStateIOTest, NonFiniteMoneyIsNotWritten) {
    TempDir dir;
    const std::string path = dir.write("state.json", "old");
    PersistedState state = sample("/r");
    state.todaySpentUSD = std::numeric_limits<double>::infinity();
    EXPECT_THROW(PersistedStateIO::save(state, path), json::EncodeError);
    EXPECT_FALSE(PersistedStateIO::load(path, "/r"));
}

TEST(LiveEngineStateTest, RestoreAndSnapshotCarryTheDurableFieldsOnly) {
    LiveEngine engine(PricingTable::defaultTable(), "UTC");
    engine.restore(sample("/r"));
    EXPECT_TRUE(engine.exclusions().empty());
    EXPECT_FALSE(engine.isDirty());
    EXPECT_EQ(engine.state().newLinesSeen, 40);
    EXPECT_EQ(engine.snapshotForPersistence("/r"), sample("/r"));
    EXPECT_EQ(engine.snapshotForPersistence("/other").root, "/other");
    engine.notePersisted(100);
    engine.notePersisted(50);
    EXPECT_EQ(engine.persistCountSinceStart(), 2);
    EXPECT_EQ(engine.persistBytesLast(), 50);
    EXPECT_EQ(engine.persistBytesSinceStart(), 150);
}

}  // namespace
}  // namespace tolvin
