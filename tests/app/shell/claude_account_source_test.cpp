#include "app/shell/claude_account_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "base/files/atomic_file.h"
#include "base/files/whole_file.h"
#include "support/forwarding_file_system.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tolvin::shellapp {
namespace {

using namespace std::chrono_literals;

// Counts the reads of the account file and the threads they ran on.
class CountingFileSystem final : public testing::ForwardingFileSystem {
  public:
    std::optional<std::string> readFile(const std::string& path) const override {
        const std::lock_guard lock(mutex_);
        ++reads_;
        threads_.insert(std::this_thread::get_id());
        return ForwardingFileSystem::readFile(path);
    }
    int reads() const {
        const std::lock_guard lock(mutex_);
        return reads_;
    }
    std::set<std::thread::id> threads() const {
        const std::lock_guard lock(mutex_);
        return threads_;
    }

  private:
    mutable std::mutex mutex_;
    mutable int reads_ = 0;
    mutable std::set<std::thread::id> threads_;
};

constexpr const char* kSubscriber =
    R"({"oauthAccount":{"billingType":"stripe_subscription","organizationRateLimitTier":"t"}})";

TEST(ClaudeAccountSource, AskersNeverReadTheFileAndEachVersionIsReadOnce) {
    // Read on the interface's thread at every feed, a 19 MB file cost 5 s of CPU per 15 s.
    const testing::TempDir home;
    const std::string path = home.write(".claude.json", kSubscriber);
    const CountingFileSystem fs;
    // The memo looks as if a minute later, so that the file just written counts as settled.
    ClaudeAccountSource source(path, 5ms, fs, [] { return wallClockNow() + 60; });
    EXPECT_FALSE(source.current().fileReadable);  // nothing read yet, nothing read now
    EXPECT_EQ(fs.reads(), 0);

    source.start();  // the one read on the caller's thread, before anything is shown
    EXPECT_TRUE(source.current().oauthAccountPresent);
    std::this_thread::sleep_for(50ms);  // several polls of an unchanged file
    for (int i = 0; i < 100; ++i) source.current();
    EXPECT_EQ(fs.reads(), 1);

    writeFileAtomically(path, "{}");
    ASSERT_TRUE(testing::waitUntil([&] { return !source.current().oauthAccountPresent; }));
    EXPECT_TRUE(source.current().fileReadable);
    source.stop();
    EXPECT_EQ(fs.reads(), 2);
    EXPECT_EQ(fs.threads().size(), 2u);  // the change was read on the source's own thread
}

TEST(ClaudeAccountSource, AFileOverTheBoundIsNotRead) {
    const testing::TempDir home;
    const std::string path = home.write(".claude.json", kSubscriber);
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(kMaxOutsideDocumentBytes) + 1);
    const CountingFileSystem fs;
    ClaudeAccountSource source(path, 1h, fs);
    source.refresh();
    EXPECT_EQ(source.current(), ClaudeAccountInfo{});
    EXPECT_EQ(fs.reads(), 0);
}

}  // namespace
}  // namespace tolvin::shellapp
