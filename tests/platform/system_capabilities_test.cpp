#include "platform/system_capabilities.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(SystemCapabilities, LocalModelFollowsTheSystemRunner) {
    const bool available = SystemCapabilities::onDeviceModelAvailable();
    EXPECT_EQ(SystemCapabilities::detect(0).apple_intelligence,
              available ? "available" : "unavailable");
}

}  // namespace
}  // namespace tolvin
