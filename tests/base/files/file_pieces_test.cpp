#include "base/files/file_pieces.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace tolvin::testing {
namespace {

std::string allPieces(FilePieces& file) {
    std::string out;
    for (std::string_view piece = file.next(); !piece.empty(); piece = file.next()) out += piece;
    return out;
}

// The pieces put together are the file as it is when read, also when it was cut short after it
// was opened (nothing past its new end, and no fault).
TEST(FilePiecesTest, ThePiecesAreTheFileAsRead) {
    const TempDir dir;
    std::string text;
    for (int k = 0; text.size() < 300000; ++k) text += "line " + std::to_string(k) + "\n";
    const std::string path = dir.write("a.json", text);
    auto file = FilePieces::open(path);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->sizeWhenOpened(), static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(allPieces(*file), text);
    EXPECT_TRUE(file->next().empty());

    auto cut = FilePieces::open(path);
    ASSERT_TRUE(cut.has_value());
    std::filesystem::resize_file(path, 1000);
    EXPECT_EQ(allPieces(*cut), text.substr(0, 1000));
    auto empty = FilePieces::open(dir.write("empty", ""));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(allPieces(*empty), "");
}

TEST(FilePiecesTest, OnlyARegularFileOpens) {
    const TempDir dir;
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path :
         {(dir.path() / "missing").string(), dir.str(), fifo, std::string("a\0b", 3)}) {
        EXPECT_FALSE(FilePieces::open(path).has_value()) << path;
    }
}

}  // namespace
}  // namespace tolvin::testing
