// The scratch file and the kept scans file are read by older and newer builds alike, so their
// text is pinned byte for byte: a state with awkward content (escapes, non-ASCII and non-UTF-8
// names, large, small and fractional numbers, empty maps and lists) gives the stored text, and
// reads back as itself.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "base/files/whole_file.h"
#include "daemon/engine/kept_window_scans_io.h"
#include "daemon/engine/persisted_state_codec.h"

namespace tolvin {
namespace {

const std::string kFixtures = std::string(TOLVIN_FIXTURES_DIR) + "/scratch/";
constexpr const char* kRoot = "/r/\xC3\xBC \"q\"";
// \xFF and \xFE never occur in valid UTF-8, so this path cannot stand in JSON text as it is. It
// serves as a key in several maps below, which makes both encoders handle it in key position.
constexpr const char* kNotUtf8 = "/r/p/\xFF\xFE.jsonl";  // kept in the hexadecimal form

// A fixture that cannot be read fails the check with its name and gives empty text, so the
// caller's comparison fails too instead of reading an empty optional.
std::string fixture(const std::string& name) {
    const auto text = readWholeFile(kFixtures + name);
    EXPECT_TRUE(text) << name;
    return text.value_or("");
}

// Both tests share these scans: the scratch state embeds them and the kept scans file consists of
// them, so a change here alters two fixtures.
KeptWindowScansIO::Scans awkwardScans() {
    auto scan = std::make_shared<WindowScan::FileScan>();
    // The two ids stand back to back and lines refer to them by start and length: {0, 7} is
    // req_"1" and {7, 5} is req\2. A length of 0 means a line without an id.
    scan->texts = "req_\"1\"req\\2";
    scan->models = {"claude-opus-5", "m\xC3\xB6\tdel"};
    scan->addLine({1'780'000'000.125, {0, 7}, 1}, {10, 20, 30, 40, 50});
    // The largest 64-bit integer has no exact double, so a number passing through floating point
    // on its way to or from the text would come back changed.
    scan->addLine({1'780'000'060.0, {7, 5}, WindowScan::ScannedLine::kNoModel},
                  {0, 0, 0, 0, std::numeric_limits<std::int64_t>::max()});
    scan->addLine({1.7800001e9 + 1.0 / 3, {0, 0}, 0}, {1, 0, 0, 0, 0});
    scan->limitEvents = {
        {1'780'000'030.5, true, false, false, "resets 5pm (\xE2\x80\x9Clocal\xE2\x80\x9D)"},
        {1'780'000'031.0, false, true, true, std::nullopt},
        {1'780'000'032.0, false, false, true, "resets Dec 21, 7:40am (UTC)", 1'780'500'000.0}};
    scan->lineCount = 4;
    // This value is above the signed 64-bit maximum, so it survives only if it is written and read
    // as unsigned or as text.
    scan->fingerprint = 0xfedcba9876543210;
    scan->end = 9000;
    WindowScan::KeptScan kept;
    kept.stamp.seen.identity = {0x803, 0x12345};
    kept.stamp.seen.size = 9000;
    kept.stamp.seen.modifiedNs = 1'780'000'100'123'456'789;
    kept.stamp.seen.changedNs = -1;
    kept.stamp.seen.bornNs = 1'780'000'000'000'000'000;
    kept.stamp.settled = true;
    kept.stamp.end = 9000;
    kept.stamp.linesCheck = 0x0123456789abcdef;
    kept.head = TranscriptHead{4096, "00ff00ff00ff00ff"};
    kept.scan = scan;
    // The copy shares its scan pointer with the first entry, so the scan is replaced by a new
    // object below; changing it in place would change both entries.
    WindowScan::KeptScan bare = kept;
    bare.head.reset();
    bare.stamp.seen.bornNs.reset();
    bare.scan = std::make_shared<WindowScan::FileScan>(WindowScan::FileScan{.end = 9000});
    return {{"/r/p/a.jsonl", kept}, {kNotUtf8, bare}, {"/r/p/B.jsonl", bare}};
}

PersistedState awkwardState() {
    PersistedState s;
    s.root = kRoot;
    s.fileOffsets = {{"/r/p/a.jsonl", 1234},
                     {kNotUtf8, std::numeric_limits<std::int64_t>::max()},
                     {"/r/p/tab\there.jsonl", 0},
                     {"/r/\xC3\xA4/\xC3\xA9.jsonl", 7},
                     {"/r/p/B.jsonl", 1}};
    FileMediaState media;
    media.sessionId = "a\xFF";
    // The smallest 64-bit integer pairs with the largest one in the offsets, so both ends of the
    // range are pinned.
    media.pendingImageTokens = std::numeric_limits<std::int64_t>::min();
    // 1e21 and the 1e-7 below are the points where ECMAScript-style number formatting changes to
    // exponents, so the fixture pins which form is written.
    media.runUsdSoFar = 1e21;
    media.runLastImageAt = 1'780'000'000.25;
    media.openRequestId = "req_\\";
    media.openCostUSD = 1e-7;
    media.openFamily = "";
    s.fileMediaState = {{"/r/p/a.jsonl", media}, {kNotUtf8, FileMediaState{}}};
    SessionLiveState full;
    full.project = "app \xF0\x9F\x98\x80";
    full.projectDirPath = "/r/\xC3\xA4";
    full.lastActivity = 1'780'000'100.5;
    full.lastModel = "claude-opus-5";
    full.lastContextTokens = 99;
    full.contextTurnAt = 1'780'000'100.0 + 1.0 / 3;
    full.setupTaxAt = 1'779'999'000;
    full.setupTax = SetupTaxCapture{"req_1", 1, 2, 3, 4, 5, "claude-opus-5"};
    // JSON requires escapes for the tab, \x01 and \x1F but not for \x7F, so the fixture also pins
    // how the optional case is written.
    full.customTitle = "tab\there \"quoted\" \x01\x1F\x7F";
    full.aiTitle = "";
    full.firstUserMessage = "line\nbreak \xE2\x80\xA8 back\\slash";
    SessionLiveState bare;
    bare.projectDirPath = "/r/\xFF";
    s.sessionState = {{"a", full}, {"b\xFF", bare}, {"\xC3\xA9", bare}};
    s.quotaResetsNote = "resets 3pm (UTC)\r\n";
    s.quotaResetsAt = 1'780'003'600.5;
    s.quotaLimitType = "seven_day_opus";
    s.limitRefusals = {{"five_hour", 1'780'000'000.25, 1'780'010'000},
                       {"seven_day_opus", 1'780'000'100, 1'780'500'000}};
    s.serviceAnswerAt = {{"", 1'779'999'999.5}, {"opus", 1'780'000'050}};
    s.newLinesSeen = 40;
    s.todayBoundary = 1'779'926'400.5;
    // As a double this sum is 0.30000000000000004. Text rounded to 0.3 would read back as another
    // value and fail the round trip.
    s.todaySpentUSD = 0.1 + 0.2;
    // The second amount lies beyond 2^53, where doubles skip integers: the value held is
    // 123456789012345680, not the digits typed here.
    s.recentBurns = {{1'780'000'000.75, 1e-5, true, 10},
                     {1'779'999'000, 123456789012345678.0, false, 0}};
    s.cachedWalls = WindowScan::Walls{};
    s.seenRequestIds = {"", "req_\"1\" \xC3\xBC"};  // the empty one comes first, then the other
    s.fileHeads = {{"/r/p/a.jsonl", {4096, "0123456789abcdef"}}, {kNotUtf8, {1, "ff"}}};
    s.windowScans = awkwardScans();
    KeptOdometer kept;
    kept.lifetimeReceipt.totals.spent_usd = 0.1 + 0.2;
    kept.lifetimeReceipt.totals.turns = 41;
    kept.windowedTokensByFamily = {{{"opus", 500}, {"Sonnet", 7}, {"\xC3\xA9", 0}}};
    kept.equality = FeedDiagnosticsEquality{false, -2.5, "2026-08-05T12:00:00.000Z", 4.0, 3};
    kept.dayStart = 1'779'926'400;
    kept.timeZoneId = "Europe/Berlin";
    kept.pricingFingerprint = "ab12";
    s.keptOdometer = kept;
    return s;
}

TEST(ScratchTextTest, TheScratchFileIsWrittenAsItAlwaysWasAndReadsBack) {
    const PersistedState state = awkwardState();
    const std::string text = PersistedStateCodec::encode(state);
    EXPECT_EQ(text, fixture("awkward-state.json"));
    EXPECT_EQ(PersistedStateCodec::decode(text), state);

    // With only the root set, the fixture shows what is written for fields left at their defaults,
    // and the round trip shows that reading restores those defaults.
    PersistedState empty;
    empty.root = "/r";
    EXPECT_EQ(PersistedStateCodec::encode(empty), fixture("empty-state.json"));
    EXPECT_EQ(PersistedStateCodec::decode(PersistedStateCodec::encode(empty)), empty);
}

TEST(ScratchTextTest, TheKeptScansFileIsWrittenAsItAlwaysWasAndReadsBack) {
    const KeptWindowScansIO::Scans scans = awkwardScans();
    // The root goes into the text and is given again to the reader, so both calls must name the
    // same one.
    const std::string text = KeptWindowScansIO::encode(scans, kRoot);
    EXPECT_EQ(text, fixture("awkward-window-scans.json"));
    EXPECT_EQ(KeptWindowScansIO::decode(text, kRoot), scans);
    // Even without scans the text carries its keys, in alphabetical order and without spaces.
    EXPECT_EQ(KeptWindowScansIO::encode({}, "/r"),
              R"({"limitEventsRule":3,"root":"/r","stateVersion":3,"windowScans":{}})");
}

}  // namespace
}  // namespace tolvin
