#include "platform/idle/system_hid_idle_source.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tolvin {
namespace {

TEST(SystemHIDIdleSourceTest, NoReachableDisplayAnswersZero) {
    // A display number no server listens on, and a malformed name: both answer 0, never fail.
    EXPECT_EQ(SystemHIDIdleSource(":4711").idleSeconds(), 0);
    EXPECT_EQ(SystemHIDIdleSource("no-such-host.invalid:0").idleSeconds(), 0);
}

TEST(SystemHIDIdleSourceTest, UnsetDisplayAnswersZero) {
    const char* saved = std::getenv("DISPLAY");
    const std::string kept = saved ? saved : "";
    ::unsetenv("DISPLAY");
    EXPECT_EQ(SystemHIDIdleSource().idleSeconds(), 0);
    if (saved) ::setenv("DISPLAY", kept.c_str(), 1);
}

}  // namespace
}  // namespace tolvin
