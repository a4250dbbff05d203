#pragma once

// The odometer's last published result as the scratch file keeps it, so that a restart on the
// same day can show it at once while its own metering passes run. Not the live engine's own:
// the loop fills it when it saves and decides whether a start may use it. The window walls are
// not kept here: the engine keeps the last ones itself.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "feed/feed.h"
#include "meter/parts/transcript_part.h"
#include "meter/receipt/receipt.h"

namespace tolvin {

struct KeptOdometer {
    Receipt lifetimeReceipt;
    // Each transcript's part of the lifetime figures (parts kept as last read included); absent
    // in a file kept before figures had parts.
    std::optional<FigureParts> lifetimeParts;
    Receipt todayWindowedReceipt;
    std::optional<std::map<std::string, std::int64_t>> windowedTokensByFamily;
    // Today's check as it was last made against this result; absent when none was.
    std::optional<FeedDiagnosticsEquality> equality;
    // What the result was made for: the start of the local day its today pass covers (Unix
    // seconds), that day's time zone, a fingerprint of the prices it was metered at, and the
    // version of the program that metered it (empty in a file kept before versions were).
    double dayStart = 0;
    std::string timeZoneId;
    std::string pricingFingerprint;
    std::string programVersion;

    bool operator==(const KeptOdometer&) const = default;
};

}  // namespace tolvin
