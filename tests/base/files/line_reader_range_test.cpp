/*
 * Checks that a file read in byte ranges gives the same lines as one read whole, and that a
 * range's limit holds after the file grows. Both tests drain their readers through one helper and
 * compare plain lists of lines.
 */
#include "base/files/line_reader.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvin {
namespace {

// An absent reader yields an empty list, so a failed open looks the same here as an empty file.
std::vector<std::string> readAll(std::optional<LineReader> reader) {
    std::vector<std::string> lines;
    while (reader) {
        auto line = reader->nextLine();
        if (!line) break;
        lines.emplace_back(*line);
    }
    return lines;
}

// Cutting a file into consecutive ranges of any size hands every line to exactly one range,
// byte for byte as one reading of the whole file does.
TEST(LineReaderRangeTest, RangesPartitionTheLinesOfAFile) {
    const std::string contents[] = {
        "", "a", "a\n", "a\nb", "a\n\nb\n", "a\r\n\r\nbb\n", "\n\n\n", std::string(50, 'x') + "\ny\n" + std::string(7, 'z'),
        "caf\xC3\xA9\n\xFF\xFE\nend",
    };
    testing::TempDir dir;
    for (const std::string& text : contents) {
        const std::string path = dir.write("f.jsonl", text);
        const std::vector<std::string> whole = readAll(LineReader::open(path, 3));
        for (std::uint64_t rangeBytes : {1, 2, 3, 5, 8, 64}) {
            std::vector<std::string> joined;
            // The begin == 0 test lets empty text through once. The last range may run past the
            // end.
            for (std::uint64_t begin = 0; begin < text.size() || begin == 0; begin += rangeBytes) {
                auto part = readAll(LineReader::openRange(path, begin, begin + rangeBytes, text.size(), 2));
                joined.insert(joined.end(), part.begin(), part.end());
                if (text.empty()) break;
            }
            // Order counts too: the 50-byte line spans seven ranges of 8, yet must appear once, in
            // place.
            EXPECT_EQ(joined, whole) << "ranges of " << rangeBytes << " over \"" << text << "\"";
        }
    }
}

TEST(LineReaderRangeTest, LimitHidesBytesAppendedLater) {
    testing::TempDir dir;
    const std::string path = dir.write("f.jsonl", "one\ntwo\n");
    dir.write("f.jsonl", "one\ntwo\nthree\n");
    EXPECT_EQ(readAll(LineReader::openRange(path, 0, 8, 8)), (std::vector<std::string>{"one", "two"}));
    // Byte 4 is just past the first line feed, so "two" belongs to this range.
    EXPECT_EQ(readAll(LineReader::openRange(path, 4, 8, 8)), (std::vector<std::string>{"two"}));
    EXPECT_FALSE(LineReader::openRange(dir.str() + "/missing", 0, 1, 1).has_value());
}

}  // namespace
}  // namespace tolvin
