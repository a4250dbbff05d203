// A writer's reload-merge-save never writes over a store it did not read: the cloud runs and
// costs in it would be gone.

#include "daemon/warming/closeout_store_merge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "closeout/store/closeout_store.h"
#include "support/closeout_records.h"
#include "support/file_inspection.h"
#include "support/forwarding_file_system.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

// The store file is either said to be a gigabyte long or cannot be read, and no folder can be
// renamed: a store that neither loads nor can be set aside.
class StuckStoreFileSystem final : public testing::ForwardingFileSystem {
  public:
    explicit StuckStoreFileSystem(bool oversized) : oversized_(oversized) {}

    std::optional<std::string> readFile(const std::string& path) const override {
        if (!oversized_ && isStore(path)) return std::nullopt;
        return real().readFile(path);
    }
    std::optional<FileAttributes> attributes(const std::string& path) const override {
        std::optional<FileAttributes> found = real().attributes(path);
        if (found && oversized_ && isStore(path)) found->size = std::int64_t{1} << 30;
        return found;
    }
    std::error_code renameWithoutReplacing(const std::string&, const std::string&) const override {
        return std::make_error_code(std::errc::permission_denied);
    }

  private:
    static bool isStore(const std::string& path) {
        return path.ends_with("/" + std::string(CloseoutStore::kFileName));
    }
    bool oversized_;
};

TEST(CloseoutStoreMergeTest, AStoreThatWasNotReadIsNeverWrittenOver) {
    testing::TempDir dir;
    const std::string base = dir.str() + "/closeout";
    CloseoutStoreState kept = CloseoutStoreState::fresh("chat");
    kept.appendDispatchRecords({testing::cloudRun("run-1", 800'000'000.0)});
    kept.appendCostRecords({testing::haikuCostRecord("run-1")});
    CloseoutStore::save(kept, base, RealFileSystem::shared());
    const std::string path = base + "/chat/" + CloseoutStore::kFileName;
    const std::string bytes = testing::contentsOf(path);

    struct Case {
        const char* name;
        bool oversized;
    };
    for (const Case& c : {Case{"over the cap, not set aside", true}, Case{"unreadable", false}}) {
        SCOPED_TRACE(c.name);
        const StuckStoreFileSystem fm(c.oversized);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(CloseoutStoreMerge::savePassResult("chat", CloseoutStoreState::fresh("chat"),
                                                        base, fm));
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::contentsOf(path), bytes);
    }
    // Once it reads again, the records in it are carried forward.
    EXPECT_TRUE(CloseoutStoreMerge::savePassResult("chat", CloseoutStoreState::fresh("chat"), base,
                                                   RealFileSystem::shared()));
    EXPECT_EQ(CloseoutStore::loadReadOnly("chat", base, RealFileSystem::shared()), kept);
}

}  // namespace
}  // namespace tolvin
