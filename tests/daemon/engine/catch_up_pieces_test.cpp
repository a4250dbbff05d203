// A long transcript is cut at line starts into pieces that chain end to start, and a piece read
// from a file that was replaced or cut meanwhile gives nothing past what is still that file's.

#include "daemon/engine/catch_up_pieces.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"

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
