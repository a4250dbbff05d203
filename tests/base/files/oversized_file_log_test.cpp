#include "base/files/oversized_file_log.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/oversized_file_system.h"

namespace tolvin {
namespace {

// Readers ask for a new file again and again until its version settles: the user hears of
// each path once.
TEST(OversizedFileLogTest, TellsEachPathOnce) {
    OversizedFileLog log;
    constexpr std::int64_t kCap = std::int64_t{64} << 20;
    ::testing::internal::CaptureStderr();
    log.skipped("/h/a.json", kCap);
    log.skipped("/h/a.json", kCap);
    log.skipped("/h/b.json", kCap);
    log.skipped("/h/b.json", kCap);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              testing::skippedForItsSize("/h/a.json") + testing::skippedForItsSize("/h/b.json"));
}

}  // namespace
}  // namespace tolvin
