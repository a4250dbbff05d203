#pragma once

// The odometer's last published result carried across a restart: what the scratch file keeps
// of it, and when a start may show it before its own passes are done.

#include <memory>
#include <optional>
#include <string>

#include "daemon/engine/kept_odometer.h"
#include "daemon/loop/odometer.h"
#include "daemon/loop/tick_state.h"
#include "meter/pricing/pricing.h"

namespace tolvin::Daemon {

// An odometer as the loop publishes it: the bundle, today's check made with it, and the start of
// the day its today pass covers. A kept one is what a start shows until its own passes are done.
struct PublishedOdometer {
    std::shared_ptr<const Odometer::Bundle> bundle;
    std::optional<FeedDiagnosticsEquality> equality;
    double dayStart = 0;
};

// Tells one price table from another.
std::string pricingFingerprint(const PricingTable& pricing);

// The bundle the tick state holds, with its check and day, as the scratch file keeps it;
// nothing before a first bundle. Takes the state's lock.
std::optional<KeptOdometer> keepPublishedOdometer(TickState& state, const PricingTable& pricing);

// The kept result when a start at `now` may show it: made for the very local day of `now`, in
// the process's time zone, at the same prices. Anything else is another day's figures or other
// money, and the start waits for its passes.
std::optional<PublishedOdometer> trustedKeptOdometer(const KeptOdometer& kept, double now,
                                                     const PricingTable& pricing);

}  // namespace tolvin::Daemon
