#include "base/files/lines_from_end.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/open_file.h"
#include "support/temp_dir.h"

namespace tolvin::testing {
namespace {

// The lines split on line feeds front to back, as LineReader hands them out.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t feed; (feed = text.find('\n', from)) != std::string::npos; from = feed + 1) {
        lines.push_back(text.substr(from, feed - from));
    }
    if (from < text.size()) lines.push_back(text.substr(from));
    return lines;
}

// Every window's lines, put back in the file's order; each line is checked to be followed by
// the padding it promises.
std::vector<std::string> readBack(int fd, std::uint64_t size, std::uint64_t maxBytes,
                                  std::size_t window, std::size_t largestWindow = 0) {
    LinesFromEnd reader(fd, size, maxBytes, window, largestWindow);
    std::vector<std::string> lines;
    while (const auto previous = reader.previous()) {
        std::vector<std::string> these;
        for (const std::string_view line : *previous) {
            volatile char last = line.data()[line.size() + LinesFromEnd::kReadablePadding - 1];
            (void)last;
            these.emplace_back(line);
        }
        lines.insert(lines.begin(), these.begin(), these.end());
    }
    return lines;
}

// Read back in windows of any size, fixed or growing, a file gives the lines it gives read from
// the front: lines that cross windows, empty lines, a last line without its line feed, a
// carriage return kept.
TEST(LinesFromEndTest, GivesTheLinesAFrontToBackReadGives) {
    const TempDir dir;
    const std::string longLine(100'000, 'L');
    const std::vector<std::string> texts{
        "",
        "\n",
        "\n\n",
        "one",
        "one\n",
        "one\ntwo",
        "one\r\ntwo\r\n",
        "a\n\nb\n\n",
        "first\n" + longLine + "\nlast\n",
        longLine + "\n" + longLine,
        "x\n" + longLine + "\n\n" + std::string(70'000, 'y') + "\nz",
    };
    for (const std::string& text : texts) {
        const OpenFile file(dir.write("f.jsonl", text));
        for (const std::size_t window : {1u, 2u, 3u, 7u, 4096u, 65'536u, 1u << 20}) {
            SCOPED_TRACE(::testing::Message() << text.size() << " bytes, windows of " << window);
            EXPECT_EQ(readBack(file.fd(), text.size(), text.size(), window), linesOf(text));
            for (const std::size_t largest : {window * 3, std::size_t{65'536}}) {
                SCOPED_TRACE(::testing::Message() << "growing up to " << largest);
                EXPECT_EQ(readBack(file.fd(), text.size(), text.size(), window, largest),
                          linesOf(text));
            }
        }
    }
}

// Nothing before the bound is read: a line that starts there is not handed out, even in part.
TEST(LinesFromEndTest, ALineThatStartsBeforeTheBoundIsLeftOut) {
    const TempDir dir;
    const std::string text = "older\n" + std::string(5000, 'm') + "\nnew\n";
    const OpenFile file(dir.write("f.jsonl", text));
    for (const auto& [window, largest] :
         {std::pair<std::size_t, std::size_t>{3, 0}, {1000, 0}, {65'536, 0}, {3, 4096}}) {
        SCOPED_TRACE(::testing::Message() << window << " growing to " << largest);
        EXPECT_EQ(readBack(file.fd(), text.size(), 5001 + 5, window, largest),
                  (std::vector<std::string>{std::string(5000, 'm'), "new"}));
        EXPECT_EQ(readBack(file.fd(), text.size(), 5001 + 4, window, largest),
                  (std::vector<std::string>{"new"}));
        EXPECT_EQ(readBack(file.fd(), text.size(), 0, window, largest), std::vector<std::string>{});
    }
    // Only the first `size` bytes count: what was written after is not there yet.
    EXPECT_EQ(readBack(file.fd(), 6, text.size(), 4), (std::vector<std::string>{"older"}));
}

}  // namespace
}  // namespace tolvin::testing
