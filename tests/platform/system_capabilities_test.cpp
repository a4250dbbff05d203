// The manifest's model field follows the system runner, a local model server: here always a
// test's own server or a closed port, never whatever listens on the usual ports.

#include "platform/system_capabilities.h"

#include <gtest/gtest.h>

#include "platform/local_model/fake_model_server.h"
#include "support/scoped_env.h"
#include "support/scoped_home.h"

namespace tolvin {
namespace {

class SystemCapabilitiesTest : public ::testing::Test {
  protected:
    testing::ScopedHome home_;
    testing::ScopedEnv name_{"TOLVIN_LOCAL_MODEL_NAME", nullptr};
    testing::ScopedEnv timeout_{"TOLVIN_LOCAL_MODEL_TIMEOUT_SECONDS", nullptr};
};

TEST_F(SystemCapabilitiesTest, LocalModelIsAvailableWhenTheConfiguredServerAnswers) {
    testing::FakeModelServer server;
    testing::ScopedEnv url("TOLVIN_LOCAL_MODEL_URL", server.http.url());
    EXPECT_TRUE(SystemCapabilities::onDeviceModelAvailable());
    EXPECT_EQ(SystemCapabilities::detect(0).apple_intelligence, "available");
}

TEST_F(SystemCapabilitiesTest, LocalModelIsUnavailableWhenNothingListens) {
    testing::ClosedPort closed;
    testing::ScopedEnv url("TOLVIN_LOCAL_MODEL_URL", closed.url());
    EXPECT_FALSE(SystemCapabilities::onDeviceModelAvailable());
    EXPECT_EQ(SystemCapabilities::detect(0).apple_intelligence, "unavailable");
}

}  // namespace
}  // namespace tolvin
