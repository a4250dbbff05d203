#include "status_line/previous_status_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tolvin {
namespace {

using namespace std::chrono_literals;

TEST(PreviousStatusCommandTest, OutputOnlyWhenTheCommandSucceeds) {
    EXPECT_EQ(
        PreviousStatusCommand::run("read line; echo \"got $line\"; echo second", "in\n", nullptr),
        "got in\nsecond\n");
    EXPECT_EQ(PreviousStatusCommand::run("echo shown; exit 3", "", nullptr), std::nullopt);
    EXPECT_EQ(PreviousStatusCommand::run("yes", "", nullptr), std::nullopt);  // prints too much
}

TEST(PreviousStatusCommandTest, AStopEndsEvenACommandThatIgnoresSigterm) {
    std::atomic<bool> stop{false};
    std::thread raiser([&] {
        std::this_thread::sleep_for(200ms);
        stop = true;
    });
    const auto started = std::chrono::steady_clock::now();
    const auto output = PreviousStatusCommand::run("trap '' TERM; echo early; sleep 30", "", &stop);
    const auto took = std::chrono::steady_clock::now() - started;
    raiser.join();
    EXPECT_EQ(output, std::nullopt);
    EXPECT_LT(took, 200ms + PreviousStatusCommand::kStopGrace + 1s);
}

}  // namespace
}  // namespace tolvin
