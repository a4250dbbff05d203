#include "closeout/store/closeout_store_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <semaphore>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "closeout/grading/printers.h"
#include "closeout/store/closeout_store.h"
#include "closeout/store/store_fixture.h"
#include "support/file_inspection.h"
#include "support/forwarding_file_system.h"
#include "support/wait_until.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using testing::contentsOf;
using testing::modeOf;
using testing::namesIn;
using testing::TempDir;
using testing::waitUntil;

using CloseoutStoreLockTest = testing::StoreBaseFixture;

TEST_F(CloseoutStoreLockTest, ChatLockKeepsOutASecondWriterUntilReleased) {
    std::optional<CloseoutStoreLock> first = CloseoutStoreLock::acquire("chat-1", base);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(modeOf(fs::path(base) / ".locks"), 0700u);
    EXPECT_EQ(modeOf(fs::path(base) / ".locks/chat-1.lock"), 0600u);

    // Another chat's lock is independent.
    EXPECT_TRUE(CloseoutStoreLock::acquire("chat-2", base).has_value());

    // The holder's loader may set the chat's folder aside meanwhile; the lock is not in it.
    dir.write("Tolvin/closeout/chat-1/store.json", "garbage");
    EXPECT_EQ(CloseoutStore::load(*first, fm, kNow), std::nullopt);
    EXPECT_TRUE(fs::exists(fs::path(base) / asideName("chat-1")));

    std::atomic<bool> secondHeld = false;
    std::jthread second([&](std::stop_token stop) {
        std::optional<CloseoutStoreLock> lock = CloseoutStoreLock::acquire("chat-1", base, stop);
        secondHeld = lock.has_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(secondHeld) << "two writers held one chat's lock";
    first.reset();
    EXPECT_TRUE(waitUntil([&] { return secondHeld.load(); }));
}

TEST_F(CloseoutStoreLockTest, ADamagedStoreIsSetAsideOnlyUnderTheChatsLock) {
    dir.write("Tolvin/closeout/chat-1/store.json", "damaged");
    std::optional<CloseoutStoreLock> writer = CloseoutStoreLock::acquire("chat-1", base);
    ASSERT_TRUE(writer.has_value());

    // While a writer holds the lock, a plain loader neither waits nor moves the folder: the
    // writer reloads under the lock and deals with the file itself.
    EXPECT_EQ(CloseoutStore::load("chat-1", base, fm, kNow), std::nullopt);
    EXPECT_EQ(contentsOf(chatFolder("chat-1") / "store.json"), "damaged");
    EXPECT_FALSE(CloseoutStoreLock::tryAcquire("chat-1", base).has_value());

    // The writer's own load does not wait for itself, and sets the damage aside before its
    // save could overwrite it.
    EXPECT_EQ(CloseoutStore::load(*writer, fm, kNow), std::nullopt);
    EXPECT_EQ(namesIn(base), (std::set<std::string>{".locks", asideName("chat-1")}));
    EXPECT_EQ(contentsOf(fs::path(base) / asideName("chat-1") / "store.json"), "damaged");
}

constexpr std::chrono::seconds kBound{10};  // only keeps a broken build from hanging

// Reads through the machine's file system but stops after its first reading until resumed, as
// a loader descheduled between reading a damaged file and acting on it.
class PausingReader final : public testing::ForwardingFileSystem {
  public:
    std::optional<std::string> readFile(const std::string& path) const override {
        std::optional<std::string> bytes = real().readFile(path);
        if (!paused_.exchange(true)) {
            hasRead.release();
            EXPECT_TRUE(resume.try_acquire_for(kBound));
        }
        return bytes;
    }
    mutable std::binary_semaphore hasRead{0};
    mutable std::binary_semaphore resume{0};

  private:
    mutable std::atomic<bool> paused_ = false;
};

// Runs a step just before the file is written, the moment a save sits in its write.
class HookedWriter final : public testing::ForwardingFileSystem {
  public:
    void writeFileAtomically(const std::string& path, std::string_view bytes,
                             mode_t mode) const override {
        if (beforeWrite) beforeWrite();
        real().writeFileAtomically(path, bytes, mode);
    }
    std::function<void()> beforeWrite;
};

// A loader reads a damaged store; before it acts, a writer takes the chat's lock, reloads (and
// sets the damage aside itself) and saves. A loader that set the folder aside without the lock
// moved it away under the writer's save ("cannot replace .../store.json: No such file or
// directory"), or set the just-saved store aside.
TEST_F(CloseoutStoreLockTest, ALoaderThatReadDamageNeverMovesAStoreAWriterSavesMeanwhile) {
    struct Case {
        const char* name;
        bool resumeDuringTheSave;
    };
    for (const Case c : {Case{"loader goes on while the writer saves", true},
                         Case{"loader goes on after the writer saved", false}}) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        const std::string scratchBase = scratch.str() + "/closeout";
        scratch.write("closeout/chat-1/store.json", "damaged");

        PausingReader loaderFiles;
        std::binary_semaphore loaderDone{0};
        std::optional<CloseoutStoreState> loaded;
        std::jthread loader([&] {
            loaded = CloseoutStore::load("chat-1", scratchBase, loaderFiles, kNow);
            loaderDone.release();
        });
        ASSERT_TRUE(loaderFiles.hasRead.try_acquire_for(kBound));

        CloseoutStoreState saved = CloseoutStoreState::fresh("chat-1");
        saved.tailOffset = 7;
        HookedWriter writerFiles;
        auto resumeLoader = [&] {
            loaderFiles.resume.release();
            EXPECT_TRUE(loaderDone.try_acquire_for(kBound));
        };
        if (c.resumeDuringTheSave) writerFiles.beforeWrite = resumeLoader;
        {
            std::optional<CloseoutStoreLock> lock =
                CloseoutStoreLock::acquire("chat-1", scratchBase);
            ASSERT_TRUE(lock.has_value());
            EXPECT_EQ(CloseoutStore::load(*lock, fm, kNow + 1), std::nullopt);
            EXPECT_NO_THROW(CloseoutStore::save(saved, scratchBase, writerFiles));
        }
        if (!c.resumeDuringTheSave) {
            resumeLoader();
            // Its second reading, under the lock, found the writer's store.
            EXPECT_EQ(loaded, saved);
        }
        loader.join();

        EXPECT_EQ(CloseoutStore::load("chat-1", scratchBase, fm, kNow), saved);
        EXPECT_EQ(namesIn(scratchBase),
                  (std::set<std::string>{".locks", "chat-1", asideName("chat-1", kNow + 1)}));
        EXPECT_EQ(contentsOf(fs::path(scratchBase) / asideName("chat-1", kNow + 1) / "store.json"),
                  "damaged");
    }
}

}  // namespace
}  // namespace tolvin
