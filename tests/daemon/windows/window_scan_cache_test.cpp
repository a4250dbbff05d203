// A scan through the scan cache must find what a scan from every file's first byte finds,
// whatever happened to the files in between. Random trees, random changes, compared after each
// change; the seed is printed on failure (TOLVIN_TEST_SEED replays one).

#include "daemon/windows/window_scan_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include "base/files/file_system.h"
#include "daemon/windows/file_scan_builder.h"
#include "daemon/windows/window_scan.h"
#include "support/file_times.h"
#include "support/temp_dir.h"
#include "support/transcript_lines.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using testing::AssistantLine;
using testing::rewriteWithModifiedTime;
using testing::setModifiedTime;

std::uint64_t testSeed() {
    const char* given = std::getenv("TOLVIN_TEST_SEED");
    return given != nullptr && *given ? std::strtoull(given, nullptr, 10) : 20261214;
}

class ScanTree {
  public:
    ScanTree(const fs::path& root, std::uint64_t seed) : root_(root), random_(seed) {}

    std::string change() {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            if (entry.is_regular_file() && entry.path().extension() == ".jsonl")
                files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        if (files.empty() || pick(10) == 0) return create();
        const fs::path file = files[pick(files.size())];
        std::ifstream in(file, std::ios::binary);
        const std::string now{std::istreambuf_iterator<char>(in), {}};
        switch (pick(8)) {
            case 0:
            case 1:
                write(file, now + lines(1 + pick(4)));
                return "append to " + file.string();
            case 2:
                write(file, now + line().substr(0, 1 + pick(30)));
                return "append part of a line to " + file.string();
            case 3:
                write(file, now + line() + "\n");
                return "complete a line of " + file.string();
            case 4:
                write(file, now.substr(0, pick(now.size() + 1)));
                return "truncate " + file.string();
            case 5: {
                std::string same = now;
                for (char& c : same) {
                    if (c >= '1' && c <= '8' && pick(20) == 0) ++c;
                }
                write(file, same);
                return "rewrite same size " + file.string();
            }
            case 6:
                write(file, lines(1 + pick(3)) + now + lines(2));
                return "rewrite larger in place " + file.string();
            default:
                fs::remove(file);
                return "delete " + file.string() + "; " + create();
        }
    }

  private:
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(random_() % n); }

    std::string line() {
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "2026-08-05T%02zu:%02zu:%02zu.%03zuZ", pick(24),
                      pick(60), pick(60), pick(1000));
        static const char* const models[] = {"claude-opus-5", "claude-fable-1", "other-2"};
        AssistantLine a;
        if (pick(6) != 0) a.requestId = "r" + std::to_string(pick(25));
        a.model = models[pick(3)];
        a.timestamp = pick(15) == 0 ? "not a time" : stamp;
        a.usage = {static_cast<std::int64_t>(pick(5000)), static_cast<std::int64_t>(pick(900)),
                   static_cast<std::int64_t>(pick(90000)), static_cast<std::int64_t>(pick(9000)),
                   static_cast<std::int64_t>(pick(2) * pick(500))};
        testing::Json json = testing::assistant(a);
        switch (pick(8)) {
            case 0:
                json["isApiErrorMessage"] = true;
                json["message"]["content"] = {testing::textBlock(
                    pick(2) ? "Session limit reached - resets 5pm" : "Weekly limit reached")};
                break;
            case 1:
                return "{broken";
            case 2:
                json["type"] = "user";
                break;
            case 3:
                json.erase("message");
                break;
            default:
                break;
        }
        return json.dump();
    }

    std::string lines(std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += (pick(12) == 0 ? "  \n" : "") + line() + "\n";
        return text;
    }

    std::string create() {
        static const char* const names[] = {"000-first", "chat-a", "zzz-last"};
        const std::string chat = names[pick(3)];
        const fs::path file = pick(3) == 0
                                  ? root_ / "p" / chat / "subagents" / "agent-1.jsonl"
                                  : root_ / ("p" + std::to_string(pick(2))) / (chat + ".jsonl");
        fs::create_directories(file.parent_path());
        write(file, lines(pick(8)));
        return "create " + file.string();
    }

    void write(const fs::path& file, const std::string& text) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        setModifiedTime(file, 1'000'000 + ++writes_);
    }

    fs::path root_;
    std::mt19937_64 random_;
    long writes_ = 0;
};

std::string rendered(const WindowScan::Result& result) {
    std::ostringstream out;
    out.precision(17);
    for (const BurnEvent& e : result.events) {
        out << e.timestamp << ' ' << e.costUSD << ' ' << e.isFableFamily << ' ' << e.tokens << '\n';
    }
    for (const WindowScan::LimitEvent& e : result.limitEvents) {
        out << e.timestamp << ' ' << e.isSessionShape << e.isWeeklyShape << ' '
            << e.resetsPhrase.value_or("-") << '\n';
    }
    return out.str();
}

// The reference is a scan on one thread without a cache; the others read on four threads.
TEST(WindowScanCacheTest, CachedScansMatchScansFromTheFirstByteAfterRandomChanges) {
    const std::uint64_t seed = testSeed();
    testing::TempDir dir;
    ScanTree tree(dir.path(), seed);
    WindowScan::ScanCache cache(std::size_t{1} << 30, 0);
    const PricingTable pricing = PricingTable::defaultTable();
    std::size_t filesHeld = 0;
    for (int step = 0; step < 200; ++step) {
        // Now and then two changes between scans: a line changed in place, then the file grew.
        std::string what = tree.change();
        if (step % 3 == 0) what += "; " + tree.change();
        const std::string cold =
            rendered(WindowScan::scan(dir.str(), pricing, RealFileSystem::shared(), nullptr, 1));
        const std::string threaded =
            rendered(WindowScan::scan(dir.str(), pricing, RealFileSystem::shared(), nullptr, 4));
        const std::string cached =
            rendered(WindowScan::scan(dir.str(), pricing, RealFileSystem::shared(), &cache, 4));
        ASSERT_EQ(threaded, cold) << "seed " << seed << ", step " << step << ": " << what;
        ASSERT_EQ(cached, cold) << "seed " << seed << ", step " << step << ": " << what;
        filesHeld = std::max(filesHeld, cache.fileCount());
    }
    // The tree may end with no complete line in any file; the cache held some on the way.
    EXPECT_GT(filesHeld, 0u);
}

// Assistant lines a minute apart from 2026-08-05T10:00Z, each its own request.
std::string minuteLines(int first, int count) {
    std::string text;
    for (int i = first; i < first + count; ++i) {
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "2026-08-05T%02d:%02d:00.000Z", 10 + i / 60, i % 60);
        AssistantLine a;
        a.requestId = "r" + std::to_string(i);
        a.timestamp = stamp;
        a.usage = {1000 + i, 200, 50000, 3000, 0};
        a.content = {testing::textBlock(std::string(300, 't'))};
        text += testing::assistant(a).dump() + "\n";
    }
    return text;
}

std::string scanned(const testing::TempDir& dir, WindowScan::ScanCache* cache,
                    const std::string& folder = "") {
    return rendered(WindowScan::scan(dir.str() + folder, PricingTable::defaultTable(),
                                     RealFileSystem::shared(), cache));
}

// A line changed in place and a line added between two scans: the file grew, its first and last
// kilobytes are as they were, and the changed line lies between them.
TEST(WindowScanCacheTest, AFileChangedInPlaceAndThenGrownIsReadAgain) {
    testing::TempDir dir;
    WindowScan::ScanCache cache(std::size_t{1} << 30, 0);
    std::string text = minuteLines(0, 100);
    const std::string path = dir.write("p/a.jsonl", text);
    rewriteWithModifiedTime(path, text, 1'000'000);
    ASSERT_EQ(scanned(dir, &cache), scanned(dir, nullptr));

    const std::size_t at = text.find("\"input_tokens\":1050");
    ASSERT_NE(at, std::string::npos);
    ASSERT_GT(at, 8192u);
    ASSERT_LT(at + 8192, text.size());
    text[at + std::string("\"input_tokens\":").size()] = '7';
    rewriteWithModifiedTime(path, text + minuteLines(100, 1), 1'000'001);
    EXPECT_EQ(scanned(dir, &cache), scanned(dir, nullptr));
}

// The line feed that ended the last line kept becomes a space, and the line goes on.
TEST(WindowScanCacheTest, ALastLineThatGoesOnIsReadAgain) {
    testing::TempDir dir;
    WindowScan::ScanCache cache(std::size_t{1} << 30, 0);
    std::string text = minuteLines(0, 20);
    const std::string path = dir.write("p/a.jsonl", text);
    rewriteWithModifiedTime(path, text, 1'000'000);
    ASSERT_EQ(scanned(dir, &cache), scanned(dir, nullptr));
    text.back() = ' ';
    rewriteWithModifiedTime(path, text + minuteLines(20, 1), 1'000'001);
    EXPECT_EQ(scanned(dir, &cache), scanned(dir, nullptr));
}

// What was kept of a file gives way to what a later scan read of a shorter version of it.
TEST(WindowScanCacheTest, AFileCutShortIsKeptAtItsNewLength) {
    testing::TempDir dir;
    WindowScan::ScanCache cache(std::size_t{1} << 30, 0);
    const std::string path = dir.write("p/a.jsonl", minuteLines(0, 60));
    rewriteWithModifiedTime(path, minuteLines(0, 60), 1'000'000);
    scanned(dir, &cache);
    const std::size_t whole = cache.heldBytes();
    rewriteWithModifiedTime(path, minuteLines(0, 10), 1'000'001);
    EXPECT_EQ(scanned(dir, &cache), scanned(dir, nullptr));
    EXPECT_LT(cache.heldBytes(), whole);
}

// A file kept by a scan of one folder leaves the cache once it is gone, whatever folder the next
// scan reads.
TEST(WindowScanCacheTest, FilesGoneFromAnotherFolderAreForgotten) {
    testing::TempDir dir;
    WindowScan::ScanCache cache(std::size_t{1} << 30, 0);
    dir.write("one/p/a.jsonl", minuteLines(0, 5));
    const std::string b = dir.write("two/p/b.jsonl", minuteLines(5, 5));
    scanned(dir, &cache, "/one");
    scanned(dir, &cache, "/two");
    EXPECT_EQ(cache.fileCount(), 2u);
    fs::remove(b);
    scanned(dir, &cache, "/one");
    EXPECT_EQ(cache.fileCount(), 1u);
}

// The change count tells a save whether the kept scans file has anything to learn: a scan that
// reads nothing new and forgets nothing leaves it; a file gone moves it.
TEST(WindowScanCacheTest, OnlyAScanThatKeepsOrForgetsSomethingCountsAsAChange) {
    testing::TempDir dir;
    WindowScan::ScanCache cache(std::size_t{1} << 30, 0);
    dir.write("p/a.jsonl", minuteLines(0, 5));
    const std::string b = dir.write("p/b.jsonl", minuteLines(5, 5));
    scanned(dir, &cache);
    const std::uint64_t afterFirst = cache.changeCount();
    scanned(dir, &cache);
    EXPECT_EQ(cache.changeCount(), afterFirst) << "nothing new";
    fs::remove(b);
    scanned(dir, &cache);
    EXPECT_GT(cache.changeCount(), afterFirst) << "a file gone";
}

// Counts are kept in 32 bits where they fit; the others, up to a hostile file's largest, are
// kept whole beside the lines. Each line reads back its own, also after a streamed turn's earlier
// line gave way to its last one and after two parts were joined.
TEST(WindowScanCacheTest, EveryLineReadsItsOwnCounts) {
    constexpr std::int64_t kMark = 0xffffffff;  // the largest 32-bit count, not kept narrow
    struct Turn {
        std::string_view requestId;
        testing::Usage usage;
    };
    const Turn turns[] = {
        {"narrow", {1, 2, 3, 4, kMark - 1}},
        {"the mark itself", {0, 0, 0, 0, kMark}},
        {"past 32 bits", {kMark + 1, 1, 2, 3, 4}},
        {"a cache write past 32 bits", {5, 10, 0, kMark + 7, 0}},
        {"streamed, wide first", {INT64_MAX, 0, 0, 0, 0}},
        {"streamed, wide first", {7, 8, 9, 10, 11}},
        {"streamed, narrow first", {7, 8, 9, 10, 11}},
        {"streamed, narrow first", {1, INT64_MAX, 3, 4, 5}},
        {"all wide", {kMark * 2, kMark * 3, kMark * 4, kMark * 5, kMark * 6}},
    };
    std::vector<std::string> lines;
    for (const Turn& turn : turns) {
        AssistantLine a;
        a.requestId = std::string(turn.requestId);
        a.timestamp = "2026-08-05T10:00:00.000Z";
        a.usage = turn.usage;
        lines.push_back(testing::assistant(a).dump());
    }
    const auto scanOf = [&](std::size_t first, std::size_t last) {
        DaemonRawLineDecoder decoder;
        WindowScan::FileScanBuilder builder(0);
        for (std::size_t i = first; i < last; ++i) {
            builder.countLine(lines[i]);
            builder.addDecoded(*decoder.decode(lines[i]));
        }
        return builder.finish(0);
    };
    const WindowScan::FileScanRef whole = scanOf(0, lines.size());
    ASSERT_EQ(whole->lines.size(), 7u);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < std::size(turns); ++i) {
        if (i + 1 < std::size(turns) && turns[i + 1].requestId == turns[i].requestId) continue;
        const testing::Usage& u = turns[i].usage;
        const WindowScan::ScannedLine::Counts expected{u.input, u.output, u.cacheRead, u.cache5m,
                                                       u.cache1h};
        EXPECT_EQ(whole->counts(whole->lines[kept++]), expected) << turns[i].requestId;
    }
    // Joined at each cut between two turns.
    for (std::size_t cut : {1, 2, 3, 4, 6, 8}) {
        const WindowScan::FileScanRef joined =
            WindowScan::joinScans(*scanOf(0, cut), *scanOf(cut, lines.size()));
        EXPECT_EQ(*joined, *whole) << "cut before line " << cut;
    }
}

// While another reading fills the cache, a scan's look-up of a file waits until that reading has
// been through the file (kept or not) or is done, and then finds what it kept.
TEST(WindowScanCacheTest, ALookUpWhileFillingWaitsForTheFiller) {
    testing::TempDir dir;
    WindowScan::ScanCache cache(std::size_t{1} << 30, 0);
    const std::string a = dir.write("p/a.jsonl", minuteLines(0, 5));
    const std::string b = dir.write("p/b.jsonl", minuteLines(5, 5));
    const auto lookUp = [&cache](const std::string& path) {
        return std::async(std::launch::async,
                          [&cache, path] { return cache.lookupOnceFilled(path); });
    };
    EXPECT_EQ(lookUp(a).get().end, 0) << "nothing fills the cache: no wait";

    cache.startFilling();
    std::future<WindowScan::ScanCache::Cached> ofA = lookUp(a);
    std::future<WindowScan::ScanCache::Cached> ofAAgain = lookUp(a);
    std::future<WindowScan::ScanCache::Cached> ofB = lookUp(b);
    EXPECT_EQ(ofA.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    const WindowScan::ScanCache::Cached before = cache.lookup(a);
    auto fresh = std::make_shared<WindowScan::FileScan>();
    fresh->end = static_cast<std::int64_t>(fs::file_size(a));
    cache.store(a, before, fresh);
    EXPECT_EQ(ofA.get().end, fresh->end) << "through with a";
    // A generous bound: a waiter left asleep would otherwise hang the test instead of failing it.
    ASSERT_EQ(ofAAgain.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "every scan waiting for a";
    EXPECT_EQ(ofAAgain.get().end, fresh->end);
    EXPECT_EQ(ofB.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    cache.endFilling();
    EXPECT_EQ(ofB.get().end, 0) << "the filler ended without b";
}

}  // namespace
}  // namespace tolvin
