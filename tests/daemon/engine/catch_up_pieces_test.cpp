// A long transcript is cut at line starts into pieces that chain end to start, and a piece read
// from a file that was replaced or cut meanwhile gives nothing past what is still that file's.
// The window scan keeps a file read in pieces as far as its pieces' parts follow one another.

#include "daemon/engine/catch_up_pieces.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "support/temp_dir.h"
#include "support/transcript_lines.h"

namespace tolvin {
namespace {

using testing::TempDir;

TEST(CatchUpPiecesTest, PiecesBeginAtLineStartsAndChainToTheFilesEnd) {
    TempDir dir;
    const std::string text = "aa\n" + std::string(25, 'x') + "\n\n\nbbbb\ncc\nlast-no-newline";
    const std::string path = dir.write("a.jsonl", text);
    for (const std::int64_t begin : {0, 3}) {
        std::vector<CatchUpPiece> pieces;
        cutIntoPieces(path, 7, begin, static_cast<std::int64_t>(text.size()) - begin, 4, pieces);
        ASSERT_GT(pieces.size(), 2u) << begin;
        EXPECT_EQ(pieces.front().begin, begin);
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const CatchUpPiece& piece = pieces[k];
            EXPECT_EQ(piece.file, 7u);
            ASSERT_TRUE(piece.limits);
            EXPECT_TRUE(piece.begin == 0 || text[static_cast<std::size_t>(piece.begin) - 1] == '\n')
                << piece.begin;
            if (k + 1 < pieces.size()) {
                ASSERT_TRUE(piece.limits->end);
                EXPECT_EQ(*piece.limits->end, pieces[k + 1].begin);
            } else {
                EXPECT_FALSE(piece.limits->end) << "the last piece reads to the file's end";
            }
        }
    }
    std::vector<CatchUpPiece> whole;
    cutIntoPieces(path, 0, 0, static_cast<std::int64_t>(text.size()), 1 << 20, whole);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_FALSE(whole.front().limits) << "a short file is read whole, as before";
}

// The fixture's pieces of one file, cut at every line.
std::vector<CatchUpPiece> piecesOf(const std::string& path) {
    std::vector<CatchUpPiece> pieces;
    cutIntoPieces(path, 0, 0, static_cast<std::int64_t>(std::filesystem::file_size(path)), 1,
                  pieces);
    return pieces;
}

std::string turnLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        testing::AssistantLine a;
        a.requestId = "r" + std::to_string(i);
        a.timestamp = "2026-08-05T10:0" + std::to_string(i) + ":00.000Z";
        a.usage = {1000 + i, 200, 50000, 3000, 0};
        text += testing::assistant(a).dump() + "\n";
    }
    return text;
}

// The scan's part of each piece, as the catch-up's readers make them.
std::vector<WindowScan::FileScanRef> scanPartsOf(const std::string& path) {
    std::vector<WindowScan::FileScanRef> parts;
    DaemonRawLineDecoder decoder;
    for (CatchUpPiece& piece : piecesOf(path)) {
        piece.limits->scansPart = true;
        parts.push_back(readNewLines(path, piece.begin, decoder, nullptr, piece.limits).scanPart);
    }
    return parts;
}

// The parts kept follow on from where the cache's parts ended, one after another, up to the
// first that is missing (its piece was refused) or does not begin where the last ended (a piece
// ended short); the file is then kept as a reading of it whole up to there would keep it.
TEST(CatchUpPiecesTest, APiecesScanPartsAreKeptUpToTheFirstBreak) {
    TempDir dir;
    const std::string path = dir.write("p/a.jsonl", turnLines(6));
    const std::vector<WindowScan::FileScanRef> parts = scanPartsOf(path);
    ASSERT_EQ(parts.size(), 6u);
    WindowScan::ScanCache whole(std::size_t{1} << 30, 0);
    DaemonRawLineDecoder decoder;
    readNewLines(path, 0, decoder, &whole);

    constexpr int kMissing = -1;
    struct Case {
        const char* name;
        std::vector<int> taken;  // the parts handed over, in order
        std::size_t kept;        // how many of them are kept
    };
    const Case cases[] = {
        {"every part in order", {0, 1, 2, 3, 4, 5}, 6},
        {"a part missing", {0, 1, kMissing, 3, 4, 5}, 2},
        {"a part left out", {0, 1, 3, 4, 5}, 2},
        {"the first missing", {kMissing, 1, 2, 3, 4, 5}, 0},
        {"one twice", {0, 1, 1, 2, 3, 4, 5}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowScan::ScanCache cache(std::size_t{1} << 30, 0);
        PieceScanParts scanParts;
        ASSERT_TRUE(scanParts.lookUp(cache, path, 0));
        for (const int k : c.taken) scanParts.take(k == kMissing ? nullptr : parts[k]);
        scanParts.keep(cache, path);
        EXPECT_EQ(cache.lookup(path).end, c.kept == 0 ? 0 : parts[c.kept - 1]->end);
        if (c.kept == parts.size()) {
            EXPECT_EQ(*cache.keptBelow(dir.path().string()).at(path).scan,
                      *whole.keptBelow(dir.path().string()).at(path).scan);
        }
    }
}

// A file whose reading does not start where the cache's parts end keeps nothing of its pieces,
// and still releases a scan waiting for it.
TEST(CatchUpPiecesTest, PiecesNotFollowingTheCacheKeepNothingAndReleaseTheFile) {
    TempDir dir;
    const std::string path = dir.write("p/a.jsonl", turnLines(6));
    const std::vector<WindowScan::FileScanRef> parts = scanPartsOf(path);
    WindowScan::ScanCache cache(std::size_t{1} << 30, 0);
    cache.startFilling();
    std::future<WindowScan::ScanCache::Cached> waiting =
        std::async(std::launch::async, [&cache, &path] { return cache.lookupOnceFilled(path); });
    PieceScanParts scanParts;
    EXPECT_FALSE(scanParts.lookUp(cache, path, parts[2]->begin));
    for (std::size_t k = 2; k < parts.size(); ++k) scanParts.take(parts[k]);
    scanParts.keep(cache, path);
    // A generous bound; the end of the filling then wakes a waiter left asleep, so that it fails
    // the test instead of hanging it.
    const bool released = waiting.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    cache.endFilling();
    EXPECT_TRUE(released);
    EXPECT_EQ(waiting.get().end, 0);
    EXPECT_EQ(cache.lookup(path).end, 0);
}

// The same for a file read whole on the engine's thread: one whose reading does not start where
// the cache ends, or that cannot be opened, releases a scan waiting for it before it is read.
TEST(CatchUpPiecesTest, AFileReadWholeThatTheCacheCannotKeepReleasesTheFile) {
    TempDir dir;
    const std::string path = dir.write("p/a.jsonl", turnLines(6));
    const std::int64_t secondLine = static_cast<std::int64_t>(scanPartsOf(path)[1]->begin);
    const struct {
        std::string path;
        std::int64_t start;
    } readings[] = {{path, secondLine}, {dir.str() + "/p/gone.jsonl", 0}};
    for (const auto& reading : readings) {
        SCOPED_TRACE(reading.path + " from " + std::to_string(reading.start));
        WindowScan::ScanCache cache(std::size_t{1} << 30, 0);
        cache.startFilling();
        std::future<WindowScan::ScanCache::Cached> waiting =
            std::async(std::launch::async,
                       [&cache, &reading] { return cache.lookupOnceFilled(reading.path); });
        DaemonRawLineDecoder decoder;
        readNewLines(reading.path, reading.start, decoder, &cache);
        const bool released =
            waiting.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        cache.endFilling();
        EXPECT_TRUE(released);
        EXPECT_EQ(waiting.get().end, 0);
    }
}

TEST(CatchUpPiecesTest, APieceOfAFileReplacedSinceItWasCutReadsNothing) {
    TempDir dir;
    const std::string path = dir.write("a.jsonl", "{\"type\":\"user\"}\n{\"type\":\"user\"}\n");
    const std::vector<CatchUpPiece> pieces = piecesOf(path);
    ASSERT_EQ(pieces.size(), 2u);
    const std::string other = dir.write("b.jsonl", "{\"type\":\"user\"}\n{\"type\":\"user\"}\n");
    std::filesystem::rename(other, path);
    DaemonRawLineDecoder decoder;
    const NewLines lines = readNewLines(path, pieces[1].begin, decoder, nullptr, pieces[1].limits);
    EXPECT_FALSE(lines.opened);
    EXPECT_TRUE(lines.runs.empty());
}

// A piece that is not the file's last ends at a line start: a file cut shorter since ends it at
// its last newline, and a last line without one is left, even one that decodes whole.
TEST(CatchUpPiecesTest, APieceOfAFileCutShortSinceEndsAtItsLastNewline) {
    TempDir dir;
    const std::string path = dir.write("a.jsonl", "{\"type\":\"user\"}\n{\"type\":\"user\"}");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    const PieceLimits cutWhenLonger{40, static_cast<std::uint64_t>(info.st_dev),
                                    static_cast<std::uint64_t>(info.st_ino)};
    DaemonRawLineDecoder decoder;
    const NewLines lines = readNewLines(path, 0, decoder, nullptr, cutWhenLonger);
    EXPECT_TRUE(lines.opened);
    EXPECT_EQ(lines.offset, 16);
    std::size_t read = 0;
    for (const LineRun& run : lines.runs) read += run.lines.size();
    EXPECT_EQ(read, 1u);
}

}  // namespace
}  // namespace tolvin
