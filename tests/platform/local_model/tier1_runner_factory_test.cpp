// The system runner on Linux: the local model server named in the user's defaults or the
// environment, and nothing for a URL that leaves this computer.

#include "platform/tier1_runner_factory.h"

#include <gtest/gtest.h>

#include "base/places/user_defaults.h"
#include "platform/local_model/fake_model_server.h"

namespace tolvin {
namespace {

TEST(Tier1RunnerFactoryTest, SystemRunnerUsesTheConfiguredLoopbackServer) {
    testing::FakeModelServer server;
    testing::IsolatedLocalModelSettings isolated;
    UserDefaults::standard().set(LocalModelSettings::kUrlKey, server.http.url() + "/v1");

    std::unique_ptr<Tier1Runner> runner = Tier1RunnerFactory::systemRunner("tolvin");
    ASSERT_NE(runner, nullptr);
    EXPECT_EQ(runner->checkAvailability(), Tier1Availability::available());
    EXPECT_EQ(runner->summarizeChunk("x"), ChunkAttemptOutcome<std::string>::success("a summary"));

    testing::ScopedEnv remote("TOLVIN_LOCAL_MODEL_URL", "http://203.0.113.9:8080");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Tier1RunnerFactory::systemRunner("tolvind"), nullptr);
    EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("tolvind: local model URL"));
}

}  // namespace
}  // namespace tolvin
