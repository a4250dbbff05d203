// The manifest's model field follows the system runner, a local model server: here always a
// test's own server or a closed port, never whatever listens on the usual ports.

#include "platform/shell/system_capabilities.h"

#include <gtest/gtest.h>

#include "platform/local_model/fake_model_server.h"

namespace tolvin {
namespace {

TEST(SystemCapabilities, LocalModelIsAvailableWhenTheConfiguredServerAnswers) {
    testing::FakeModelServer server;
    testing::IsolatedLocalModelSettings isolated;
    testing::ScopedEnv url(LocalModelSettings::kUrlVariable, server.http.url());
    EXPECT_TRUE(SystemCapabilities::onDeviceModelAvailable());
    EXPECT_EQ(SystemCapabilities::detect(0).apple_intelligence, "available");
}

TEST(SystemCapabilities, LocalModelIsUnavailableWhenNothingListens) {
    testing::ClosedPort closed;
    testing::IsolatedLocalModelSettings isolated;
    testing::ScopedEnv url(LocalModelSettings::kUrlVariable, closed.url());
    EXPECT_FALSE(SystemCapabilities::onDeviceModelAvailable());
    EXPECT_EQ(SystemCapabilities::detect(0).apple_intelligence, "unavailable");
}

}  // namespace
}  // namespace tolvin
