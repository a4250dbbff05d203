/*
 * Drives a FeedWriter over temporary folders and judges it by what is left behind: the decoded
 * feed, its bytes and mode, the files beside it and the recorded time of the last write. The
 * fixture's writer reads its time from a field the tests can set, while a debounced write is also
 * handed a time by its caller. Refused writes must throw and leave both the disk and the recorded
 * time as they were. The last two tests go beyond the fixture, to count syncs for three kinds of
 * file and to take the folder away from under a writer.
 */
#include "daemon/loop/feed_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <system_error>

#include "base/files/atomic_file.h"
#include "base/json/json_doc.h"
#include "daemon/engine/persisted_state_io.h"
#include "feed/feed_json.h"
#include "feed/feed_samples.h"
#include "meter/receipt/receipt_file.h"
#include "support/file_inspection.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using testing::TempDir;

class FeedWriterTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string path = (dir.path() / "tolvin-feed.json").string();
    double clock = 1000.0;
    // Members are initialised in the order they are declared, so dir and path must stay above the
    // writer that is built from them. The lambda reads clock at each call, so assigning to clock
    // moves the writer's time.
    FeedWriter writer{path, 1.0, [this] { return clock; }};
};

TEST_F(FeedWriterTest, WritesTheFeedOwnerOnlyWhateverTheUmask) {
    // A mask of 0 takes no permission bits away, so 0600 can only come from the writer. The mask
    // belongs to the whole process and is put back before anything is checked.
    const mode_t old = ::umask(0);
    writer.writeNow(FeedSamples::full());
    ::umask(old);
    EXPECT_EQ(testing::modeOf(path), 0600u);
    EXPECT_EQ(FeedJson::decode(testing::contentsOf(path)), FeedSamples::full());
    EXPECT_EQ(writer.lastWriteAt(), 1000.0);
}

TEST_F(FeedWriterTest, EqualFeedsGiveByteIdenticalFiles) {
    writer.writeNow(FeedSamples::full());
    const std::string first = testing::contentsOf(path);
    writer.writeNow(FeedSamples::full());
    EXPECT_EQ(testing::contentsOf(path), first);
    EXPECT_NE(first.find("\n  \"generated_at\""), std::string::npos) << "pretty, one key a line";
}

struct DebounceCase {
    // Seconds from the first write at 1000.0; a negative value stands for a clock that was set
    // back.
    double sinceLastWrite;
    bool writes;
};

class FeedWriterDebounceTest : public FeedWriterTest,
                               public ::testing::WithParamInterface<DebounceCase> {};

TEST_P(FeedWriterDebounceTest, WritesOnlyOnceTheIntervalHasPassed) {
    // The write is recorded at the clock's 1000.0, not at the 500.0 passed here. Counted from
    // 500.0, the 0.999 case would be 500.999 seconds late and would write.
    EXPECT_TRUE(writer.writeDebounced(FeedSamples::full(), 500.0)) << "the first always writes";
    Feed next = FeedSamples::full();
    next.generatedAt = "later";
    EXPECT_EQ(writer.writeDebounced(next, 1000.0 + GetParam().sinceLastWrite), GetParam().writes);
    EXPECT_EQ(FeedJson::decode(testing::contentsOf(path)).generatedAt,
              GetParam().writes ? "later" : FeedSamples::full().generatedAt);
}

// The interval is 1.0 and its end is included: 0.999 is held back, 1.0 writes. A time before the
// last write also writes, since otherwise a clock set back an hour would hold the feed still for
// that hour.
INSTANTIATE_TEST_SUITE_P(Intervals, FeedWriterDebounceTest,
                         ::testing::Values(DebounceCase{0.999, false}, DebounceCase{1.0, true},
                                           DebounceCase{-5.0, true}, DebounceCase{-3600.0, true},
                                           DebounceCase{30.0, true}));

// Whole or with rows already encoded, which is written piece by piece as it is encoded: a feed
// that cannot be encoded leaves the previous one, and no temporary file beside it.
TEST_F(FeedWriterTest, NonFiniteFeedIsRefusedAndThePreviousFeedStays) {
    writer.writeNow(FeedSamples::full());
    const std::string previous = testing::contentsOf(path);
    Feed bad = FeedSamples::full();
    // JSON has no form for infinity, so this one field makes the whole feed impossible to encode.
    bad.today.spentUsd = std::numeric_limits<double>::infinity();
    FeedJson::EncodedSessionRows rows;
    for (const FeedSession& row : FeedSamples::full().sessionsAll) {
        rows.push_back(FeedJson::encodeSessionRow(row));
    }
    // 2000.0 is well past the interval, so neither call below can pass by being debounced, and a
    // failed write that was recorded would show as 2000.0 instead of 1000.0.
    clock = 2000.0;
    EXPECT_THROW(writer.writeDebounced(bad, 2000.0), json::EncodeError);
    EXPECT_THROW(writer.writeDebounced(bad, rows, 2000.0), json::EncodeError);
    EXPECT_EQ(testing::contentsOf(path), previous);
    EXPECT_EQ(writer.lastWriteAt(), 1000.0) << "the next tick tries again";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path(), path);
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

// The feed is rewritten every second or two and is made again by the next engine, so it is
// renamed into place without a sync; what outlives the engine is still synced.
TEST_F(FeedWriterTest, OnlyTheFeedIsWrittenWithoutASync) {
    struct Case {
        const char* what;
        std::function<void()> write;
        std::uint64_t syncs;
    };
    const Case cases[] = {
        {"feed", [&] { writer.writeNow(FeedSamples::full()); }, 0},
        {"scratch",
         [&] { PersistedStateIO::save(PersistedState{}, (dir.path() / "scratch.json").string()); },
         1},
        {"receipt", [&] { ReceiptFile::write(Receipt{}, (dir.path() / "receipt.json").string()); },
         1},
    };
    for (const Case& c : cases) {
        // The count carries on from case to case, so only the difference across one write tells
        // what that write did.
        const std::uint64_t before = atomicWriteSyncCount();
        c.write();
        EXPECT_EQ(atomicWriteSyncCount() - before, c.syncs) << c.what;
    }
    EXPECT_EQ(FeedJson::decode(testing::contentsOf(path)), FeedSamples::full());
}

TEST(FeedWriterFolderTest, ARemovedFolderIsMadeAgainPrivatelyOrTheWriteFails) {
    // The session's runtime folder removed at logout left a running engine without a feed.
    TempDir dir;
    const auto folder = dir.path() / "runtime";
    FeedWriter writer((folder / "tolvin-feed.json").string(), 1.0);
    writer.writeNow(FeedSamples::full());
    std::filesystem::remove_all(folder);
    writer.writeNow(FeedSamples::full());
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear
    // too.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(folder / "tolvin-feed.json"));

    // A link in the folder's place, or a folder whose parent is gone too, is refused.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(dir.path() / "elsewhere");
    // The link leads to a real folder, so a check that followed links would accept it and the feed
    // would land elsewhere.
    std::filesystem::create_directory_symlink(dir.path() / "elsewhere", folder);
    EXPECT_THROW(writer.writeNow(FeedSamples::full()), std::system_error);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere" / "tolvin-feed.json"));
    // Two levels are missing here, gone and runtime; only the feed's own folder may be made again,
    // never its parent.
    FeedWriter deeper((dir.path() / "gone" / "runtime" / "tolvin-feed.json").string(), 1.0);
    EXPECT_THROW(deeper.writeNow(FeedSamples::full()), std::system_error);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "gone"));
    EXPECT_FALSE(deeper.lastWriteAt());
}

}  // namespace
}  // namespace tolvin
