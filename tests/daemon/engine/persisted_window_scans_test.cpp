// The window scan's results kept in the scratch file: a restart that restores them reads only
// what the transcripts gained, and finds what a scan from every file's first byte finds unless a
// file changed in a way the engine itself would not notice either.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>

#include "base/files/file_system.h"
#include "daemon/engine/kept_window_scans_io.h"
#include "daemon/engine/persisted_state_codec.h"
#include "daemon/engine/scratch_keys.h"
#include "daemon/windows/window_scan.h"
#include "daemon/windows/window_scan_cache.h"
#include "support/file_times.h"
#include "support/temp_dir.h"
#include "support/transcript_lines.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using testing::rewriteWithModifiedTime;
using testing::TempDir;

// Assistant lines a minute apart, each its own request (two lines for every third one, as a
// streamed turn writes them), with a limit hit now and then.
std::string minuteLines(int first, int count) {
    std::string text;
    for (int i = first; i < first + count; ++i) {
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "2026-08-05T%02d:%02d:00.000Z", 10 + i / 60, i % 60);
        testing::AssistantLine a;
        a.requestId = "r" + std::to_string(i);
        a.model = i % 2 == 0 ? "claude-opus-5" : "claude-fable-1";
        a.timestamp = stamp;
        a.usage = {1000 + i, 200, 50000, 3000, 0};
        a.content = {testing::textBlock(std::string(300, 't'))};
        testing::Json line = testing::assistant(a);
        if (i % 3 == 0) text += line.dump() + "\n";
        if (i % 17 == 0) {
            line["isApiErrorMessage"] = true;
            line["message"]["content"] = {testing::textBlock("Session limit reached - resets 5pm")};
        }
        text += line.dump() + "\n";
    }
    return text;
}

std::string rendered(const WindowScan::Result& result) {
    std::ostringstream out;
    out.precision(17);
    for (const BurnEvent& e : result.events)
        out << e.timestamp << ' ' << e.costUSD << ' ' << e.isFableFamily << ' ' << e.tokens << '\n';
    for (const WindowScan::LimitEvent& e : result.limitEvents)
        out << e.timestamp << ' ' << e.isSessionShape << e.isWeeklyShape << ' '
            << e.resetsPhrase.value_or("-") << '\n';
    return out.str();
}

std::string scanned(const TempDir& dir, WindowScan::ScanCache* cache) {
    return rendered(WindowScan::scan(dir.str(), PricingTable::defaultTable(),
                                     RealFileSystem::shared(), cache, 4));
}

// A scan by one run, saved with the scratch state and restored by the next run's cache.
std::unique_ptr<WindowScan::ScanCache> restartedAfterScan(const TempDir& dir) {
    WindowScan::ScanCache first(std::size_t{1} << 30, 0);
    scanned(dir, &first);
    PersistedState state;
    state.root = dir.str();
    state.windowScans = first.keptBelow(dir.str());
    EXPECT_FALSE(state.windowScans.empty());
    const PersistedState decoded =
        PersistedStateCodec::decode(PersistedStateCodec::encode(state));
    EXPECT_EQ(decoded, state);
    auto next = std::make_unique<WindowScan::ScanCache>(std::size_t{1} << 30, 0);
    next->restore(decoded.windowScans);
    return next;
}

// The turn of minute 50 counted with other input tokens, its line as long as before.
std::string withMinute50Changed(std::string text) {
    const std::size_t at = text.find("\"input_tokens\":1050");
    EXPECT_NE(at, std::string::npos);
    EXPECT_GT(at, 8192u);
    text[at + std::string("\"input_tokens\":").size()] = '7';
    return text;
}

TEST(PersistedWindowScansTest, ARestartFindsWhatAScanFromTheFirstByteFinds) {
    TempDir dir;
    dir.write("p/a.jsonl", minuteLines(0, 40));
    dir.write("p/b.jsonl", minuteLines(30, 40));  // repeats requests of a.jsonl
    dir.write("p/b/subagents/agent-1.jsonl", minuteLines(100, 5));
    auto restarted = restartedAfterScan(dir);
    EXPECT_EQ(scanned(dir, restarted.get()), scanned(dir, nullptr));
}

// The old part of a grown file was changed where only a re-reading would see it: the restarted
// scan still counts it as first read, so it read only the new bytes.
TEST(PersistedWindowScansTest, ARestartReadsOnlyTheBytesAGrownFileGained) {
    TempDir dir;
    const std::string text = minuteLines(0, 100);
    const std::string path = dir.write("p/a.jsonl", text);
    rewriteWithModifiedTime(path, text, 1'000'000);
    auto restarted = restartedAfterScan(dir);

    rewriteWithModifiedTime(path, withMinute50Changed(text) + minuteLines(100, 2), 1'000'001);
    const std::string afterRestart = scanned(dir, restarted.get());
    EXPECT_NE(afterRestart, scanned(dir, nullptr));
    rewriteWithModifiedTime(path, text + minuteLines(100, 2), 1'000'002);
    EXPECT_EQ(afterRestart, scanned(dir, nullptr));
}

// Each change leaves a version of the file that a restored scan must not stand for: the scan
// after the restart must find what a scan from the first byte finds.
TEST(PersistedWindowScansTest, AFileChangedOtherwiseBetweenRunsIsReadAgain) {
    const std::string text = minuteLines(0, 100);
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> change;
    };
    const Case cases[] = {
        {"grown", [&](const std::string& p) { rewriteWithModifiedTime(p, text + minuteLines(100, 3), 1'000'001); }},
        {"cut short", [&](const std::string& p) { rewriteWithModifiedTime(p, minuteLines(0, 10), 1'000'001); }},
        {"changed, same size",
         [&](const std::string& p) { rewriteWithModifiedTime(p, withMinute50Changed(text), 1'000'001); }},
        {"first bytes changed, grown",
         [&](const std::string& p) {
             std::string changed = text;
             changed[changed.find("\"input_tokens\":1001") + 15] = '7';
             rewriteWithModifiedTime(p, changed + minuteLines(100, 1), 1'000'001);
         }},
        {"replaced by another file that grew from the same first bytes",
         [&](const std::string& p) {
             const std::string other = p + ".new";
             rewriteWithModifiedTime(other, withMinute50Changed(text) + minuteLines(100, 1),
                                     1'000'001);
             fs::rename(other, p);
         }},
        {"deleted", [&](const std::string& p) { fs::remove(p); }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.write("p/a.jsonl", text);
        rewriteWithModifiedTime(path, text, 1'000'000);
        dir.write("p/b.jsonl", minuteLines(200, 5));
        auto restarted = restartedAfterScan(dir);
        c.change(path);
        EXPECT_EQ(scanned(dir, restarted.get()), scanned(dir, nullptr)) << c.what;
    }
}

// Counts past 32 bits are kept apart from the lines in memory; the scans file reads and writes
// them as it does every other count. A streamed turn's earlier line, wide, gives way to its last.
TEST(PersistedWindowScansTest, CountsPast32BitsComeBackAsTheyWere) {
    TempDir dir;
    std::string text;
    const testing::Usage usages[] = {{5'000'000'000, 1, 2, 3, 4},
                                     {1, 2, 3, 4, 5},
                                     {7, 0, 4'294'967'295, 0, 0},
                                     {8, 9, 10, 11, 12}};
    for (int i = 0; i < 4; ++i) {
        testing::AssistantLine a;
        a.requestId = i < 2 ? "streamed" : "r" + std::to_string(i);
        a.timestamp = "2026-08-05T10:0" + std::to_string(i) + ":00.000Z";
        a.usage = usages[i];
        text += testing::assistant(a).dump() + "\n";
    }
    dir.write("p/a.jsonl", text);
    auto restarted = restartedAfterScan(dir);
    EXPECT_EQ(scanned(dir, restarted.get()), scanned(dir, nullptr));
}

TEST(PersistedWindowScansTest, AScratchFileWithoutScansStillLoads) {
    PersistedState state;
    state.root = "/r";
    const std::string text = PersistedStateCodec::encode(state);
    EXPECT_EQ(text.find(ScratchKeys::windowScans), std::string::npos);
    EXPECT_EQ(PersistedStateCodec::decode(text), state);
}

// Kept scans that do not read refuse the whole scratch file, as any other damage does.
TEST(PersistedWindowScansTest, DamagedScansRefuseTheScratchFile) {
    TempDir dir;
    dir.write("p/a.jsonl", minuteLines(0, 5));
    WindowScan::ScanCache cache(std::size_t{1} << 30, 0);
    scanned(dir, &cache);
    PersistedState state;
    state.windowScans = cache.keptBelow(dir.str());
    const json::Json good = PersistedStateCodec::toJson(state);
    const std::string file = state.windowScans.begin()->first;
    ASSERT_NO_THROW(PersistedStateCodec::decode(good.dump()));
    const std::pair<const char*, json::Json> damages[] = {
        {"turns", "1 2 3"},
        {"turns", "1780000000 0 2 0 1 2 3 4 5"},  // no line feed after the last count
        {"turns", "1780000000 0 99 0 1 2 3 4 5\n"},  // past the request ids
        {"turns", "1780000000 0 2 7 1 2 3 4 5\n"},   // no such model
        {"inode", 12},
        {"linesCheck", "xyz"},
    };
    for (const auto& [key, value] : damages) {
        json::Json damaged = good;
        damaged[ScratchKeys::windowScans][file][key] = value;
        EXPECT_THROW(PersistedStateCodec::decode(damaged.dump()), json::DecodeError)
            << key << value;
    }
}

TEST(KeptWindowScansIOTest, TheScansFileSitsBesideTheScratchFile) {
    EXPECT_EQ(KeptWindowScansIO::pathBeside("/run/s/state-ab12.json"),
              "/run/s/state-ab12.window-scans.json");
    EXPECT_EQ(KeptWindowScansIO::pathBeside("/run/s/state"), "/run/s/state.window-scans.json");
}

// The scans in their own file: the next run finds what a scan from every file's first byte
// finds; a file written for another root or version, or damaged anywhere, gives nothing.
TEST(KeptWindowScansIOTest, ARunFindsItsScansAgainAndNothingElse) {
    TempDir dir;
    dir.write("p/a.jsonl", minuteLines(0, 40));
    WindowScan::ScanCache first(std::size_t{1} << 30, 0);
    scanned(dir, &first);
    const KeptWindowScansIO::Scans kept = first.keptBelow(dir.str());
    const std::string path = dir.str() + "/scratch/state.window-scans.json";
    KeptWindowScansIO::save(kept, dir.str(), path);
    const auto loaded = KeptWindowScansIO::load(path, dir.str());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, kept);
    WindowScan::ScanCache next(std::size_t{1} << 30, 0);
    next.restore(*loaded);
    dir.write("p/b.jsonl", minuteLines(50, 3));
    EXPECT_EQ(scanned(dir, &next), scanned(dir, nullptr));

    EXPECT_FALSE(KeptWindowScansIO::load(path, dir.str() + "/")) << "another root";
    const json::Json good = json::parse(KeptWindowScansIO::encode(kept, dir.str()));
    const std::string file = kept.begin()->first;
    const std::pair<const char*, std::function<void(json::Json&)>> damages[] = {
        {"version 2", [](json::Json& d) { d[ScratchKeys::stateVersion] = 2; }},
        {"no root", [](json::Json& d) { d.erase(ScratchKeys::root); }},
        {"no scans", [](json::Json& d) { d.erase(ScratchKeys::windowScans); }},
        {"damaged turns",
         [&](json::Json& d) { d[ScratchKeys::windowScans][file][ScratchKeys::turns] = "1 2 3"; }},
        {"not an object", [](json::Json& d) { d = json::Json::array(); }},
    };
    for (const auto& [what, damage] : damages) {
        json::Json damaged = good;
        damage(damaged);
        dir.write("scratch/state.window-scans.json", damaged.dump());
        EXPECT_FALSE(KeptWindowScansIO::load(path, dir.str())) << what;
    }
    // Cut short anywhere, or a file's scans given twice (one kept silently would be a guess).
    const std::string text = good.dump();
    for (const std::size_t cut : {text.size() / 3, text.size() - 1}) {
        dir.write("scratch/state.window-scans.json", text.substr(0, cut));
        EXPECT_FALSE(KeptWindowScansIO::load(path, dir.str())) << "cut at " << cut;
    }
    const std::string scans = good[ScratchKeys::windowScans].dump();
    const std::string twice = scans.substr(0, scans.size() - 1) + "," + scans.substr(1);
    json::Json rest = good;
    rest.erase(ScratchKeys::windowScans);
    const std::string restText = rest.dump();
    dir.write("scratch/state.window-scans.json",
              restText.substr(0, restText.size() - 1) + R"(,"windowScans":)" + twice + "}");
    EXPECT_FALSE(KeptWindowScansIO::load(path, dir.str())) << "a file given twice";
    dir.write("scratch/state.window-scans.json",
              restText.substr(0, restText.size() - 1) + R"(,"windowScans":)" + scans + "}");
    EXPECT_TRUE(KeptWindowScansIO::load(path, dir.str())) << "the same, once";
}

}  // namespace
}  // namespace tolvin
