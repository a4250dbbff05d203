#pragma once

// The loop's tick over a fixture's tree, with the loop's parts and seams in the test's hands.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/files/file_system.h"
#include "daemon/engine/hid_idle_source.h"
#include "daemon/engine/persisted_state_io.h"
#include "daemon/loop/daemon_tick.h"
#include "daemon/loop/job_group.h"
#include "daemon/loop/loop_fixture.h"
#include "support/wait_until.h"

namespace tolvin::testing {


class TickNoIdle final : public HIDIdleSource {
  public:
    double idleSeconds() const override { return 0; }
};

// Asked once for every feed the tick assembles: runs `onFeed` at that moment.
class FeedObserver final : public HIDIdleSource {
  public:
    explicit FeedObserver(std::function<void()> onFeed) : onFeed_(std::move(onFeed)) {}
    double idleSeconds() const override {
        onFeed_();
        return 0;
    }

  private:
    std::function<void()> onFeed_;
};

class DaemonTickTest : public LoopFixture {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(file("run"));
        append("p/a.jsonl", {turn("r1", "2026-12-14T08:00:00Z")});
        loop.engine.poll(root(), now, RealFileSystem::shared());
        seams.now = [this] { return now; };
        seams.sleep = [this](double seconds) { slept.push_back(seconds); };
        seams.endProcess = [this] { ++ends; };
    }

    // A recompute a tick started runs on a thread nobody joins, and reads the fixture's clock
    // when it publishes: it must end before the fixture does.
    void TearDown() override {
        EXPECT_TRUE(waitUntil([] { return JobGroup::runningInProcess() == 0; }));
    }

    // The lifetime spend of the odometer the scratch file keeps, or -1 without one.
    double keptLifetimeSpend() const {
        const auto state = PersistedStateIO::load(options().scratchPath, root());
        return state && state->keptOdometer ? state->keptOdometer->lifetimeReceipt.totals.spent_usd
                                            : -1.0;
    }

    // Publishes a bundle of today whose lifetime spend is `spend`, as a recompute does: its today
    // pass counted what the engine has read today.
    void publish(double spend) {
        Odometer::Bundle bundle;
        bundle.lifetimeReceipt.totals.spent_usd = spend;
        bundle.odometer.spentUsd = spend;
        bundle.todayWindowedReceipt.totals.spent_usd =
            loop.engine.todayAccumulatorSnapshot().spentUSD;
        bundle.todayStart = instant("2026-12-14T00:00:00Z");
        std::lock_guard lock(loop.state->stateLock);
        loop.state->odometerBundle = std::make_shared<const Odometer::Bundle>(bundle);
    }

    Daemon::TickOutcome tick(bool shutdown = false) {
        return Daemon::runForeverTick(
            loop, options(), [&] { return shutdown; }, now, seams);
    }

    double now = instant("2026-12-14T12:00:00Z");
    Daemon::LoopParts loop{
        LiveEngine(PricingTable::defaultTable(), "UTC"),
        std::make_shared<OnDeviceRunsCoordinator>(file("data/mac-ai-runs.json")),
        [](double, double) { return std::optional<std::int64_t>(); },
        CloseoutScheduler(nullptr, file("data/Tolvin/closeout")),
        FeedWriter(file("run/tolvin-feed.json"), 1.0, [this] { return now; }),
        std::make_shared<Daemon::TickState>(),
        nullptr,
        std::make_unique<TickNoIdle>(),
    };
    Daemon::LoopSeams seams;
    std::vector<double> slept;
    int ends = 0;
};

}  // namespace tolvin::testing
