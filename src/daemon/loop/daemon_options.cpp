#include "daemon/loop/daemon_options.h"

#include <stdexcept>
#include <utility>

#include "closeout/store/closeout_store.h"
#include "daemon/engine/persisted_state_io.h"
#include "daemon/run_counter/on_device_runs_store.h"
#include "daemon/windows/authority_reading.h"
#include "feed/feed_json.h"
#include "feed/names_store.h"
#include "meter/receipt/receipt_file.h"
#include "plan_usage/plan_usage_history.h"

namespace tolvin {

namespace {

std::string requireRuntimePath(std::optional<std::string> path, const char* what) {
    if (!path) {
        throw std::runtime_error(std::string("cannot use the runtime folder for the ") + what +
                                 " (a link, not a folder, or another user's)");
    }
    return std::move(*path);
}

}  // namespace

DaemonOptions DaemonOptions::make(std::string root, std::string feedPath, double interval,
                                  PricingTable pricing, std::optional<std::string> scratchPath,
                                  double odometerMinInterval, std::string onDeviceRunsPath,
                                  std::string authorityStorePath, std::string planUsageHistoryPath,
                                  std::string ownPlanUsageHistoryPath,
                                  std::string closeoutStorePath, std::string namesPath) {
    DaemonOptions options;
    options.scratchPath = scratchPath ? std::move(*scratchPath)
                                      : requireRuntimePath(PersistedStateIO::defaultPath(root),
                                                           "engine scratch state");
    options.root = std::move(root);
    options.feedPath = std::move(feedPath);
    options.interval = interval;
    options.pricing = std::move(pricing);
    options.onDeviceRunsPath = std::move(onDeviceRunsPath);
    options.authorityStorePath = std::move(authorityStorePath);
    options.planUsageHistoryPath = std::move(planUsageHistoryPath);
    options.ownPlanUsageHistoryPath = std::move(ownPlanUsageHistoryPath);
    options.closeoutStorePath = std::move(closeoutStorePath);
    options.namesPath = std::move(namesPath);
    options.odometerMinInterval = odometerMinInterval;
    return options;
}

DaemonOptions DaemonOptions::applicationDefaults(const std::string& root, bool installed) {
    DaemonOptions options =
        make(root, requireRuntimePath(FeedJson::defaultPath(), "feed"), 1.0,
             PricingTable::defaultTable(), std::nullopt, 45.0, OnDeviceRunsStore::defaultPath(),
             AuthorityLastStore::defaultPath(), PlanUsageHistory::defaultPath(),
             PlanUsageHistory::ownDefaultPath(), CloseoutStore::defaultBaseDirectory(),
             NamesStore::defaultPath(installed));
    options.receiptPath = ReceiptFile::defaultPath();
    return options;
}

}  // namespace tolvin
