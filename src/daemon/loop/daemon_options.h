#pragma once

// What the daemon loop is told at start: where the transcripts are, where its files go, how
// often it ticks and what it prices with. Built once by the caller and handed over by value.

#include <optional>
#include <string>

#include "base/places/install_layout.h"
#include "meter/pricing/pricing.h"

namespace tolvin {

struct DaemonOptions {
    std::string root;       // the transcript projects folder
    std::string feedPath;   // where the feed is written
    double interval = 1.0;  // seconds between ticks
    PricingTable pricing;
    std::string scratchPath;  // the live engine's scratch-state file
    std::string onDeviceRunsPath;
    std::string authorityStorePath;
    std::string planUsageHistoryPath;  // the vendor desktop application's history, read only
    std::string ownPlanUsageHistoryPath;  // Tolvin's own, written by `tolvind statusline`
    std::string closeoutStorePath;     // the closeout store base folder
    std::string namesPath;
    double odometerMinInterval = 45.0;  // least seconds between odometer recomputes
    // Where the loop keeps the lifetime receipt of its latest odometer ("receipt.json", which
    // the statement shows); empty: not written. Only the application's defaults set it.
    std::string receiptPath;

    // Every field; an absent scratch path is derived from the root. Throws std::runtime_error
    // when it has to be derived and the runtime folder cannot be used.
    static DaemonOptions make(std::string root, std::string feedPath, double interval,
                              PricingTable pricing, std::optional<std::string> scratchPath,
                              double odometerMinInterval, std::string onDeviceRunsPath,
                              std::string authorityStorePath, std::string planUsageHistoryPath,
                              std::string ownPlanUsageHistoryPath, std::string closeoutStorePath,
                              std::string namesPath);

    // What the desktop application passes for this root: the shared paths (runtime folder feed,
    // application folder files, closeout base), interval 1.0, the built-in pricing table, 45 s.
    // `installed` places the names file (see NamesStore::defaultPath). Throws
    // std::runtime_error with a one-line reason when a folder cannot be resolved.
    static DaemonOptions applicationDefaults(const std::string& root,
                                             bool installed = isInstalled());

    bool operator==(const DaemonOptions&) const = default;
};

}  // namespace tolvin
