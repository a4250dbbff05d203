#include "base/files/line_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tolvin {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::TempDir;

std::vector<std::string> drain(LineReader& reader) {
    std::vector<std::string> lines;
    while (auto line = reader.nextLine()) lines.emplace_back(*line);
    // Exhausted stays exhausted.
    EXPECT_FALSE(reader.nextLine().has_value());
    return lines;
}

std::vector<std::string> readAll(const std::string& path, std::size_t chunkSize,
                                 std::optional<std::uint64_t> limit = std::nullopt) {
    auto reader = LineReader::open(path, chunkSize, limit);
    if (!reader) {
        ADD_FAILURE() << "no reader for " << path;
        return {};
    }
    return drain(*reader);
}

// The lines of a reader that passes over lines longer than six bytes, "-" for each of those.
std::vector<std::string> readMarkingLongLines(const std::string& path, std::size_t chunkSize,
                                              std::optional<std::uint64_t> limit = std::nullopt) {
    auto reader = LineReader::open(path, chunkSize, limit);
    if (!reader) {
        ADD_FAILURE() << "no reader for " << path;
        return {};
    }
    reader->limitLineLength(6);
    std::vector<std::string> lines;
    while (auto line = reader->nextLine()) {
        lines.push_back(reader->lineWasDropped() ? "-" : std::string(*line));
    }
    return lines;
}

void append(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every split must come out the same whatever the chunk size, including chunks that end inside
// a line, right after a line feed, or inside a multi-byte character.
TEST(LineReaderTest, SplitsOnLineFeedOnlyAtEveryChunkSize) {
    const std::string longLine(100, 'x');
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"empty file", "", {}},
        {"no final line feed", "a\nb", {"a", "b"}},
        {"final line feed adds no empty line", "a\nb\n", {"a", "b"}},
        {"carriage returns stay", "a\r\n\r\n", {"a\r", "\r"}},
        {"two line feeds give an empty line", "a\n\nb", {"a", "", "b"}},
        {"only line feeds", "\n\n", {"", ""}},
        {"line longer than the chunk", longLine + "\nz", {longLine, "z"}},
        {"multi-byte character across chunks",
         "\xC3\xA9t\xC3\xA9\n\xF0\x9F\x98\x80",
         {"\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80"}},
        {"NUL bytes are ordinary", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.write("lines.jsonl", c.bytes);
        for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                  LineReader::kDefaultChunkSize}) {
            EXPECT_THAT(readAll(path, chunk), ElementsAreArray(c.lines))
                << c.name << ", chunk size " << chunk;
        }
    }
}

TEST(LineReaderTest, RepairsInvalidUtf8PerLine) {
    TempDir dir;
    const std::string path = dir.write("bad.jsonl", "{\"t\":\"x\xFF\xFEy\"}\nok\n\xC3\n\xE2\x82\n");
    for (std::size_t chunk : {std::size_t{1}, std::size_t{4}, LineReader::kDefaultChunkSize}) {
        EXPECT_THAT(readAll(path, chunk), ElementsAre("{\"t\":\"x\xEF\xBF\xBD\xEF\xBF\xBDy\"}",
                                                      "ok", "\xEF\xBF\xBD", "\xEF\xBF\xBD"))
            << "chunk size " << chunk;
    }
}

TEST(LineReaderTest, ByteLimitActsAsEndOfFile) {
    TempDir dir;
    const std::string path = dir.write("grow.jsonl", "a\nbc\n");

    auto limited = LineReader::open(path, 2, 5);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->sizeAtOpen(), 5u);
    // The file grows after the reader was opened; the limit hides the new bytes.
    append(path, "d\ne\n");
    EXPECT_THAT(drain(*limited), ElementsAre("a", "bc"));
    EXPECT_THAT(readAll(path, 3, 5), ElementsAre("a", "bc"));

    // A limit inside a line ends that line there, as a file ending without a line feed would.
    EXPECT_THAT(readAll(path, 1, 3), ElementsAre("a", "b"));
    EXPECT_THAT(readAll(path, 1, 0), ElementsAre());
    // A limit past the end is no limit.
    EXPECT_THAT(readAll(path, 4, 1000), ElementsAre("a", "bc", "d", "e"));
}

// A line over the length limit comes out as a flagged empty line and its bytes are read past;
// the lines around it come out as usual, whatever the chunk size.
TEST(LineReaderTest, PassesOverLinesLongerThanTheLimit) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;  // "-" for a dropped line
    };
    const std::string over(12, 'x');
    const Case cases[] = {
        {"between short lines", "ab\n" + over + "\ncd\n", {"ab", "-", "cd"}},
        {"at the limit is kept", "abcdef\n" + over + "\n", {"abcdef", "-"}},
        {"last line without a line feed", "ab\n" + over, {"ab", "-"}},
        {"two in a row", over + "\n" + over + "\n\n", {"-", "-", ""}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.write("long.jsonl", c.bytes);
        for (std::size_t chunk :
             {std::size_t{1}, std::size_t{4}, std::size_t{7}, LineReader::kDefaultChunkSize}) {
            EXPECT_THAT(readMarkingLongLines(path, chunk), ElementsAreArray(c.lines))
                << c.name << ", chunk size " << chunk;
        }
    }
}

// Passing over a long line must not carry the reader past its byte limit: the bytes after it
// (a live chat's new lines) stay unread.
TEST(LineReaderTest, ByteLimitHoldsAfterPassingOverALongLine) {
    struct Case {
        const char* name;
        std::string bytes;
        std::uint64_t limit;
        std::vector<std::string> lines;  // "-" for a dropped line
    };
    const std::string over(12, 'x');
    const Case cases[] = {
        {"long line ends just before the limit", "ab\n" + over + "\nc\nEF\n", 18, {"ab", "-", "c"}},
        {"long line runs up to the limit", "ab\n" + over + "\nEF\n", 15, {"ab", "-"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.write("long.jsonl", c.bytes);
        for (std::size_t chunk : {std::size_t{1}, std::size_t{4}, std::size_t{7}}) {
            EXPECT_THAT(readMarkingLongLines(path, chunk, c.limit), ElementsAreArray(c.lines))
                << c.name << ", chunk size " << chunk;
        }
    }
}

// A reader refused memory, at its first request for room or at any later chunk, holding a line
// or reading past one over the limit, fails the read: it never ends as if the file did, nor drops
// a line as if it were too long. What it handed out before is the file's first lines.
TEST(LineReaderTest, ARefusalOfMemoryFailsTheReadRatherThanEndsItOrDropsALine) {
    TempDir dir;
    const std::string path = dir.write("t.jsonl", "ab\n" + std::string(12, 'x') + "\ncd\nef\n");
    const auto read = [&](std::optional<int> allowed) {
        std::optional<LineReaderRoomRefused> refused;
        if (allowed) refused.emplace(*allowed);
        std::vector<std::string> lines;
        try {
            lines = readMarkingLongLines(path, 4);
        } catch (const std::bad_alloc&) {
            lines.emplace_back("refused");
        }
        return lines;
    };
    const std::vector<std::string> whole = read(std::nullopt);
    ASSERT_THAT(whole, ElementsAre("ab", "-", "cd", "ef"));
    int allowed = 0;
    for (std::vector<std::string> lines = read(allowed); lines != whole; lines = read(++allowed)) {
        ASSERT_LT(allowed, 20) << "the reader never read the file whole";
        ASSERT_FALSE(lines.empty()) << allowed << " allowed";
        EXPECT_EQ(lines.back(), "refused") << allowed << " allowed";
        EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.end() - 1),
                    ElementsAreArray(whole.begin(), whole.begin() + lines.size() - 1))
            << allowed << " allowed";
    }
    EXPECT_GE(allowed, 4) << "each chunk asks for room";
}

TEST(LineReaderTest, GivesNoReaderForWhatIsNotARegularFile) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "folder.jsonl");
    EXPECT_FALSE(LineReader::open((dir.path() / "folder.jsonl").string()));
    EXPECT_FALSE(LineReader::open((dir.path() / "missing.jsonl").string()));
    EXPECT_FALSE(LineReader::open(""));
    // A pipe must neither block the open nor be read.
    const std::string fifo = (dir.path() / "pipe.jsonl").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(LineReader::open(fifo));
}

TEST(LineReaderTest, MovedReaderKeepsItsPlace) {
    TempDir dir;
    const std::string path = dir.write("t.jsonl", "one\ntwo\nthree\n");
    auto reader = LineReader::open(path, 2);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->nextLine(), "one");
    LineReader moved = std::move(*reader);
    EXPECT_EQ(moved.nextLine(), "two");
    moved.close();
    moved.close();  // closing twice is harmless
}

}  // namespace
}  // namespace tolvin
