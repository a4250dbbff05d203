#include "daemon/transcripts/tail_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tolvin {
namespace {

using testing::TempDir;
using Lines = std::vector<std::string>;

void append(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app).write(bytes.data(), bytes.size());
}

struct Pass {
    Lines lines;
    std::int64_t offset;
};

Pass readFrom(const std::string& path, std::int64_t offset, std::size_t chunk = 1 << 20) {
    auto reader = TailReader::open(path, offset, chunk);
    EXPECT_TRUE(reader);
    Pass pass{reader->readAvailableLines(), 0};
    reader->close();
    pass.offset = reader->offset();
    return pass;
}

TEST(TailReaderTest, PartialLastLineWaitsForItsNewline) {
    TempDir dir;
    const std::string path = dir.write("t.jsonl", "a\nb\nc");
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
        const Pass first = readFrom(path, 0, chunk);
        EXPECT_EQ(first.lines, (Lines{"a", "b"}));
        EXPECT_EQ(first.offset, 4);
    }
    append(path, "\n");
    const Pass second = readFrom(path, 4);
    EXPECT_EQ(second.lines, Lines{"c"});
    EXPECT_EQ(second.offset, 6);
}

TEST(TailReaderTest, TheUnterminatedTailIsShownAndTakenOnlyWhenAsked) {
    TempDir dir;
    const std::string path = dir.write("t.jsonl", "a\nbc");
    for (std::size_t chunk : {std::size_t{1}, std::size_t{1} << 20}) {
        auto reader = TailReader::open(path, 0, chunk);
        ASSERT_TRUE(reader);
        EXPECT_FALSE(reader->unterminatedTail()) << "not before the end was met";
        EXPECT_EQ(reader->readAvailableLines(), Lines{"a"});
        ASSERT_EQ(reader->unterminatedTail(), std::optional<std::string_view>("bc"));
        EXPECT_EQ(reader->offset(), 2);
        reader->takeUnterminatedTail();
        EXPECT_EQ(reader->offset(), 4);
        EXPECT_FALSE(reader->unterminatedTail());
    }
    auto ended = TailReader::open(dir.write("u.jsonl", "a\n"), 0);
    ended->readAvailableLines();
    EXPECT_FALSE(ended->unterminatedTail());
}

// A reader takes over the buffer the thread's last reader left, bytes and all: none of those
// bytes may come out as a line or the tail of the next file.
TEST(TailReaderTest, AReaderAfterALongerFileSeesOnlyItsOwnBytes) {
    TempDir dir;
    const std::string longer =
        dir.write("a.jsonl", std::string(3000, 'x') + "\n" + std::string(5000, 'y') + "\ntail-a");
    const std::string shorter = dir.write("b.jsonl", "one\ntw");
    EXPECT_EQ(readFrom(longer, 0, 4096).lines.size(), 2u);
    auto reader = TailReader::open(shorter, 0, 4096);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->readAvailableLines(), Lines{"one"});
    ASSERT_TRUE(reader->unterminatedTail());
    EXPECT_EQ(*reader->unterminatedTail(), "tw");
}

// A reader stopped at a line start sees the file as if it ended there, whether the stop falls
// inside a chunk or at its end, and from any start before it.
TEST(TailReaderTest, AReaderStoppedAtALineStartReadsNothingPastIt) {
    TempDir dir;
    const std::string path = dir.write("a.jsonl", "one\ntwo\nthree\nfour");
    struct Case {
        std::int64_t start;
        std::int64_t stop;
        std::size_t chunk;
        Lines lines;
    };
    for (const Case& c : {Case{0, 8, 1 << 20, {"one", "two"}}, Case{0, 8, 3, {"one", "two"}},
                          Case{4, 14, 2, {"two", "three"}}, Case{8, 8, 4, {}}}) {
        auto reader = TailReader::open(path, c.start, c.chunk);
        ASSERT_TRUE(reader);
        reader->stopAt(c.stop);
        EXPECT_EQ(reader->readAvailableLines(), c.lines) << c.start << "-" << c.stop;
        EXPECT_EQ(reader->offset(), c.stop);
        EXPECT_FALSE(reader->unterminatedTail()) << c.start << "-" << c.stop;
    }
}

TEST(TailReaderTest, TellsWhetherItReadsTheFileWithThisDeviceAndInode) {
    TempDir dir;
    const std::string path = dir.write("a.jsonl", "one\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    auto reader = TailReader::open(path, 0);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->isFile(info.st_dev, info.st_ino));
    EXPECT_FALSE(reader->isFile(info.st_dev, info.st_ino + 1));
}

TEST(TailReaderTest, LinesAreReturnedAsStored) {
    TempDir dir;
    EXPECT_EQ(readFrom(dir.write("crlf", "x\r\n\n"), 0).lines, (Lines{"x\r", ""}));
    EXPECT_EQ(readFrom(dir.write("crlf", "x\r\n\n"), 0).offset, 4);
    EXPECT_EQ(readFrom(dir.write("bad", "\xFF\x41\n"), 0).lines, Lines{"\xEF\xBF\xBD\x41"});
}

TEST(TailReaderTest, OffsetPastTheEndYieldsNothing) {
    TempDir dir;
    const Pass pass = readFrom(dir.write("t", "abcde"), 10);
    EXPECT_TRUE(pass.lines.empty());
    EXPECT_EQ(pass.offset, 10);
    EXPECT_FALSE(TailReader::open(dir.str() + "/missing", 0));
    EXPECT_FALSE(TailReader::open(dir.write("u", "x\n"), -1));
}

TEST(TailReaderTest, FileCutShorterThanTheReadOffset) {
    TempDir dir;
    const std::string path = dir.write("t", "first line\nsecond line\n");
    EXPECT_EQ(readFrom(path, 0).offset, 23);
    dir.write("t", "new\n");  // replaced by a shorter file
    // The reader itself trusts its offset: nothing is handed out past the end.
    EXPECT_TRUE(readFrom(path, 23).lines.empty());
    EXPECT_EQ(readFrom(path, 0).lines, Lines{"new"});
}

TEST(TailReaderTest, NothingMoreAfterTheEndWasMet) {
    TempDir dir;
    const std::string path = dir.write("t", "a\n");
    auto reader = TailReader::open(path, 0);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->readAvailableLines(), Lines{"a"});
    append(path, "b\n");
    EXPECT_TRUE(reader->readAvailableLines().empty());
    EXPECT_EQ(reader->offset(), 2);
}

TEST(TailReaderTest, OverlongPendingLineStopsThePassAtItsStart) {
    TempDir dir;
    const std::string path = dir.write("t", "short\n");
    append(path, std::string(TailReader::kPendingLineCap + 6'000'000, 'x'));
    append(path, "\nafter\n");
    for (int pass = 0; pass < 2; ++pass) {
        const Pass got = readFrom(path, pass == 0 ? 0 : 6);
        EXPECT_EQ(got.lines, pass == 0 ? Lines{"short"} : Lines{});
        EXPECT_EQ(got.offset, 6);
    }
    auto reader = TailReader::open(path, 6);
    reader->readAvailableLines();
    EXPECT_FALSE(reader->unterminatedTail()) << "the pass stopped before the end";
}

TEST(TailReaderTest, ANamedPipeUnderTheRootNeverHoldsTheReader) {
    // Opening a pipe without a writer waits for one, for ever: the scan that read it would
    // never end, and the daemon's start-up with it.
    const TempDir dir;
    const std::string path = dir.str() + "/f.jsonl";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    Lines lines;
    std::thread reader([&] {
        if (auto tail = TailReader::open(path, 0)) lines = tail->readAvailableLines();
        done = true;
    });
    const bool finished = testing::waitUntil([&] { return done.load(); });
    if (!finished) ::close(::open(path.c_str(), O_WRONLY));  // lets a held reader go
    reader.join();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(lines.empty());
}

TEST(TailReaderTest, OnlyRegularFilesAreRead) {
    // A transcript that links to a device never ends: a link to /dev/urandom kept the window
    // scan reading for ever. A folder, a pipe and a device give no reader; a link to a regular
    // file is read as the file.
    const TempDir dir;
    dir.write("real.jsonl", "line\n");
    ASSERT_EQ(::symlink("/dev/urandom", (dir.str() + "/random.jsonl").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir.str() + "/zero.jsonl").c_str()), 0);
    ASSERT_EQ(::symlink((dir.str() + "/real.jsonl").c_str(), (dir.str() + "/link.jsonl").c_str()),
              0);
    ASSERT_EQ(::mkfifo((dir.str() + "/pipe.jsonl").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir.str() + "/folder.jsonl").c_str(), 0700), 0);
    for (const char* name : {"random.jsonl", "zero.jsonl", "pipe.jsonl", "folder.jsonl"}) {
        EXPECT_FALSE(TailReader::open(dir.str() + "/" + name, 0)) << name;
    }
    EXPECT_EQ(readFrom(dir.str() + "/link.jsonl", 0).lines, Lines{"line"});
}

}  // namespace
}  // namespace tolvin
