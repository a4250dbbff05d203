#include "daemon/loop/odometer.h"

#include <utility>

#include "base/file_system.h"
#include "base/iso8601.h"
#include "base/money.h"
#include "daemon/engine/live_engine.h"
#include "daemon/time/local_day.h"
#include "daemon/loop/job_group.h"
#include "daemon/windows/window_scan.h"
#include "meter/meter_engine.h"

namespace tolvin::Odometer {

Bundle bundle(Receipt lifetime, Receipt todayWindowed, WindowScan::Walls windowWalls,
              std::optional<TokensByFamily> windowedTokensByFamily) {
    Bundle result;
    result.odometer.spentUsd = lifetime.totals.spent_usd;
    result.odometer.stampUsd = round6(lifetime.waste.total_usd + lifetime.mac_first.total_usd);
    result.odometer.macFirstUsd = lifetime.mac_first.total_usd;
    result.odometer.since = lifetime.period.from;
    result.lifetimeReceipt = std::move(lifetime);
    result.todayWindowedReceipt = std::move(todayWindowed);
    result.windowWalls = std::move(windowWalls);
    result.windowedTokensByFamily = std::move(windowedTokensByFamily);
    return result;
}

MeterOptions lifetimeOptions(const std::string& root, const PricingTable& pricing) {
    MeterOptions options;
    options.root = root;
    options.pricing = pricing;
    return options;
}

MeterOptions todayOptions(const std::string& root, const PricingTable& pricing, double boundary,
                          double now) {
    MeterOptions options = lifetimeOptions(root, pricing);
    options.sinceInstant = iso8601::formatWithFraction(boundary);
    options.untilInstant = iso8601::formatWithFraction(now);
    return options;
}

WindowScan::Walls scanWalls(const std::string& root, const PricingTable& pricing) {
    return WindowScan::walls(WindowScan::scan(root, pricing, RealFileSystem::shared()));
}

Bundle compute(const std::string& root, const PricingTable& pricing, double boundary, double now,
               bool computeWindowedTokensByFamily) {
    Receipt lifetime;
    Receipt today;
    WindowScan::Walls walls;
    std::optional<TokensByFamily> tokensByFamily;
    {
        JobGroup jobs;
        jobs.start([&] { lifetime = MeterEngine::run(lifetimeOptions(root, pricing)); });
        jobs.start([&] { today = MeterEngine::run(todayOptions(root, pricing, boundary, now)); });
        jobs.start([&] { walls = scanWalls(root, pricing); });
        if (computeWindowedTokensByFamily) {
            jobs.start([&] {
                tokensByFamily = LiveEngine::freshWindowedTokensByFamily(
                    root, pricing, now, LocalDay::processTimeZoneId(), RealFileSystem::shared());
            });
        }
        jobs.wait();
    }
    return bundle(std::move(lifetime), std::move(today), std::move(walls),
                  std::move(tokensByFamily));
}

}  // namespace tolvin::Odometer
