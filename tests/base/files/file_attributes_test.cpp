/*
 * Checks that a file's size and modification time are read back as set, and that a missing file
 * gives no attributes.
 */
#include "base/files/file_attributes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/files/file_system.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

TEST(FileAttributesTest, SizeAndModificationTime) {
    testing::TempDir dir;
    const std::string path = dir.write("t.jsonl", "hello\n");
    // The file clock may count from another epoch than Unix time, hence the conversion. The 250
    // milliseconds show that fractions of a second survive.
    const auto when =
        std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
            std::chrono::milliseconds(1'780'000'000'250)));
    std::filesystem::last_write_time(path, when);
    const auto attributes = RealFileSystem::shared().attributes(path);
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->size, 6);
    ASSERT_TRUE(attributes->modifiedUnixSeconds);
    // Doubles of this size lie about 2.4e-7 apart, so the tolerance allows a few steps.
    EXPECT_NEAR(*attributes->modifiedUnixSeconds, 1'780'000'000.25, 1e-6);
    EXPECT_FALSE(readFileAttributes(dir.str() + "/missing"));
}

}  // namespace
}  // namespace tolvin
