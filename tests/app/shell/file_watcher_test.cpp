/*
 * Drives a watcher that polls one file, decodes what it finds and hands each new value to a
 * callback by way of an executor. Most tests call pollOnce themselves, so the number of reads is
 * exact; others use start and stop to bring in the polling thread. In the fixture a poll runs the
 * decoder, which counts itself in reads_, then puts work in queued_, and only runQueued lets that
 * work add to delivered_. File times are set by hand, so whether two files differ never hangs on
 * the clock.
 */
#include "app/shell/file_watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <vector>

#include "base/files/atomic_file.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tolvin::shellapp {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Sets the file's modification time to whole seconds since the epoch.
void setModified(const std::string& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A watcher of text files that accepts any text but "bad", with deliveries queued until the
// test runs them, as the main thread would.
class FileWatcherTest : public ::testing::Test {
  protected:
    TempDir dir_;
    std::string path_ = dir_.str() + "/watched.json";
    int reads_ = 0;
    std::vector<std::function<void()>> queued_;
    std::vector<std::string> delivered_;

    // Declared last because it is built from path_ and its callbacks use the members above: it is
    // made after them and destroyed before them. Ten seconds between polls keeps the thread's own
    // polls out of a test that ends sooner.
    FileWatcher<std::string> watcher_{
        path_, 10s,
        [this](const std::string& path) -> std::optional<std::string> {
            // Counted before anything is refused, so a read that gives "bad" counts too.
            ++reads_;
            std::ifstream in(path);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            // The iterators read the buffer without touching the stream's state, so it is a failed
            // open that ends here.
            if (!in.good() && !in.eof()) return std::nullopt;
            if (text == "bad") return std::nullopt;
            return text;
        },
        [this](std::function<void()> work) { queued_.push_back(std::move(work)); },
        [this](const std::string& value) { delivered_.push_back(value); }};

    void replace(const std::string& text, std::int64_t modified) {
        writeFileAtomically(path_, text);
        // Set after the write, which would otherwise leave the current time on the file.
        setModified(path_, modified);
    }
    // Returns all that was delivered since the test began, not just this batch, as delivered_ is
    // not cleared.
    std::vector<std::string> runQueued() {
        for (auto& work : queued_) work();
        queued_.clear();
        return delivered_;
    }
};

TEST_F(FileWatcherTest, StartDeliversTheCurrentFileThroughTheExecutorOnly) {
    replace("one", 1000);
    watcher_.start();
    EXPECT_TRUE(delivered_.empty());  // never delivered inline
    // No wait comes before this, so start() must have queued the first reading by the time it
    // returns.
    EXPECT_EQ(runQueued(), std::vector<std::string>{"one"});
    watcher_.stop();
}

TEST_F(FileWatcherTest, AnUnchangedFileIsNotReadAgain) {
    replace("one", 1000);
    watcher_.pollOnce();
    watcher_.pollOnce();
    EXPECT_EQ(reads_, 1);
    // Rewritten in place with the same size and time: nothing tells it apart, nothing is read.
    { std::ofstream(path_, std::ios::trunc) << "two"; }
    // The stream above is a temporary, closed at the end of its statement, so the bytes are
    // written before the time goes back to 1000.
    setModified(path_, 1000);
    watcher_.pollOnce();
    EXPECT_EQ(reads_, 1);
    EXPECT_EQ(runQueued(), std::vector<std::string>{"one"});
}

// Any difference in time counts as a change: going from 2000 to 1000 must deliver just as a later
// time does.
TEST_F(FileWatcherTest, AFileReplacedWithAnEarlierTimeIsStillDelivered) {
    replace("new", 2000);
    watcher_.pollOnce();
    replace("clock set back", 1000);
    watcher_.pollOnce();
    EXPECT_EQ(runQueued(), (std::vector<std::string>{"new", "clock set back"}));
}

TEST_F(FileWatcherTest, UndecodableContentsAreReadOnceAndNeverDelivered) {
    // A damaged feed read again every second kept a core busy for as long as it stayed.
    replace("good", 1000);
    watcher_.pollOnce();
    replace("bad", 2000);
    watcher_.pollOnce();
    watcher_.pollOnce();
    // One read for "good" and one for "bad"; the third poll finds the file it has already refused
    // and skips it.
    EXPECT_EQ(reads_, 2);
    replace("bad", 2500);  // the same bad text written again is another file
    watcher_.pollOnce();
    EXPECT_EQ(reads_, 3);
    replace("better", 3000);
    watcher_.pollOnce();
    EXPECT_EQ(runQueued(), (std::vector<std::string>{"good", "better"}));
}

TEST(FileWatcher, AFileOverTheBoundIsNeverRead) {
    TempDir dir;
    const std::string path = dir.write("watched.json", "0123456789");
    int reads = 0;
    std::vector<std::string> delivered;
    FileWatcher<std::string> watcher(
        path, 10s,
        [&](const std::string&) -> std::optional<std::string> {
            ++reads;
            return "read";
        },
        [](std::function<void()> work) { work(); },
        [&](const std::string& value) { delivered.push_back(value); }, RealFileSystem::shared(), 9);
    watcher.pollOnce();
    watcher.pollOnce();
    EXPECT_EQ(reads, 0);
    // Nine bytes equal the bound passed above and are accepted, while ten were refused before the
    // decoder ran.
    writeFileAtomically(path, "012345678");
    watcher.pollOnce();
    EXPECT_EQ(delivered, std::vector<std::string>{"read"});
}

TEST_F(FileWatcherTest, AMissingFileDeliversNothingUntilItComesBack) {
    watcher_.pollOnce();
    replace("one", 1000);
    watcher_.pollOnce();
    ::unlink(path_.c_str());
    // This poll sees the file gone; it must queue nothing and still let the next one pick up
    // "two".
    watcher_.pollOnce();
    replace("two", 2000);
    watcher_.pollOnce();
    EXPECT_EQ(runQueued(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(FileWatcherTest, StopIsHarmlessWhenNeverStartedOrRepeated) {
    watcher_.stop();
    watcher_.start();
    watcher_.stop();
    watcher_.stop();
    // The watched file was never written, so even the start() in between had nothing to deliver.
    EXPECT_TRUE(queued_.empty());
}

// The main thread may run a delivery after the watcher is gone (stopped at shutdown, or
// destroyed with its owner): the queued work owns what it needs.
TEST(FileWatcher, AQueuedDeliveryOutlivesTheWatcher) {
    TempDir dir;
    const std::string path = dir.str() + "/f";
    writeFileAtomically(path, "1");
    std::vector<std::function<void()>> queued;
    std::vector<std::string> delivered;
    {
        // Goes out of scope while started, with no call of stop() and its first delivery still
        // queued.
        FileWatcher<std::string> watcher(
            path, 10s, [](const std::string&) { return std::optional<std::string>("one"); },
            [&](std::function<void()> work) { queued.push_back(std::move(work)); },
            [&](const std::string& value) { delivered.push_back(value); });
        watcher.start();
    }
    ASSERT_EQ(queued.size(), 1u);
    queued.front()();
    EXPECT_EQ(delivered, std::vector<std::string>{"one"});
}

TEST(FileWatcher, PollsOnItsOwnThreadAfterStart) {
    TempDir dir;
    const std::string path = dir.str() + "/f";
    writeFileAtomically(path, "1");
    std::mutex mutex;
    std::vector<std::string> seen;
    // Atomic because the decoder stores it on the polling thread while the test reads it from its
    // own.
    std::atomic<std::thread::id> pollThread;
    const auto caller = std::this_thread::get_id();
    FileWatcher<std::string> watcher(
        path, 5ms,
        [&](const std::string& p) -> std::optional<std::string> {
            pollThread = std::this_thread::get_id();
            std::ifstream in(p);
            return std::string((std::istreambuf_iterator<char>(in)), {});
        },
        [&](std::function<void()> work) { work(); },
        [&](const std::string& value) {
            std::lock_guard lock(mutex);
            seen.push_back(value);
        });
    watcher.start();
    // Written straight after start(), so "1" is sure to be seen only if start() reads the file
    // before it returns.
    writeFileAtomically(path, "22");
    EXPECT_TRUE(testing::waitUntil([&] {
        std::lock_guard lock(mutex);
        return seen.size() == 2;
    }));
    watcher.stop();
    // Holds the thread of the latest read, the one that found "22", so it does not matter which
    // thread read "1".
    EXPECT_NE(pollThread.load(), caller);
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "22"}));
}

}  // namespace
}  // namespace tolvin::shellapp
