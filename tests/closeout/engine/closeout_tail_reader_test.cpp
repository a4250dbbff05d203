/*
 * Checks that a file read in small pieces from a byte offset comes back as complete lines, each
 * with the byte range it fills. The table sends its cases through one helper that opens, drains
 * and closes a reader. The later tests cover a file that grows after its end was met, and paths
 * that give no reader at all.
 */
#include "closeout/engine/closeout_tail_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace tolvin {
namespace {

using ::testing::ElementsAre;
using testing::TempDir;

// Three bytes is less than most of the texts here, so lines straddle reads: in "a\nbc\n" the first
// piece ends inside "bc".
std::vector<TailLine> readFrom(const std::string& path, std::int64_t offset,
                               std::int64_t chunkSize = 3) {
    std::optional<CloseoutTailReader> reader = CloseoutTailReader::open(path, offset, chunkSize);
    // A failed open must not look like an empty result, which some cases expect.
    if (!reader) return {{"<no reader>", -1, -1}};
    std::vector<TailLine> lines = reader->readAvailableLines();
    reader->close();
    return lines;
}

TEST(CloseoutTailReaderTest, ReturnsCompleteLinesWithInclusiveByteRanges) {
    struct Case {
        const char* name;
        std::string bytes;
        std::int64_t offset;
        std::vector<TailLine> lines;
    };
    // A range includes its newline: "bc\n" from byte 2 ends at 4, so the next line starts at 5.
    // Each invalid byte grows to three in the text, yet the range still counts one.
    const Case cases[] = {
        {"from the start", "a\nbc\n", 0, {{"a", 0, 1}, {"bc", 2, 4}}},
        {"from a line start", "a\nbc\n", 2, {{"bc", 2, 4}}},
        {"last line without newline is held back", "a\nbc", 0, {{"a", 0, 1}}},
        {"empty line", "a\n\nb\n", 0, {{"a", 0, 1}, {"", 2, 2}, {"b", 3, 4}}},
        {"carriage return stays", "a\r\nb\n", 0, {{"a\r", 0, 2}, {"b", 3, 4}}},
        {"invalid UTF-8 repaired, offsets in file bytes",
         "\xff\xfe"
         "x\ny\n",
         0,
         {{"\xEF\xBF\xBD\xEF\xBF\xBDx", 0, 3}, {"y", 4, 5}}},
        {"offset at the end", "a\n", 2, {}},
        {"offset past the end", "a\n", 99, {}},
        {"negative offset reads from the start", "a\n", -5, {{"a", 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        EXPECT_EQ(readFrom(dir.write("t.jsonl", c.bytes), c.offset), c.lines);
    }
}

TEST(CloseoutTailReaderTest, ALaterReaderPicksUpTheCompletedLine) {
    TempDir dir;
    std::string path = dir.write("t.jsonl", "a\nbc");
    std::optional<CloseoutTailReader> reader = CloseoutTailReader::open(path, 0, 4);
    ASSERT_TRUE(reader.has_value());
    EXPECT_THAT(reader->readAvailableLines(), ElementsAre(TailLine{"a", 0, 1}));

    std::ofstream(path, std::ios::app) << "\n";
    // The end of file stays met for this reader; a new one from the next line's start reads it.
    EXPECT_TRUE(reader->readAvailableLines().empty());
    EXPECT_THAT(readFrom(path, 2), ElementsAre(TailLine{"bc", 2, 4}));
}

TEST(CloseoutTailReaderTest, NoReaderForWhatIsNotAReadableFile) {
    TempDir dir;
    EXPECT_FALSE(CloseoutTailReader::open(dir.str() + "/missing.jsonl", 0).has_value());
    // A directory exists and can be opened on POSIX, so existence alone is not enough.
    EXPECT_FALSE(CloseoutTailReader::open(dir.str(), 0).has_value());
}

}  // namespace
}  // namespace tolvin
