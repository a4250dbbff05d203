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

// An odometer as the loop publishes it: the bundle and today's check made with it. A kept one is
// what a start shows until its own passes are done, with the parts kept for the root (see
// kept_figure_parts.h), which its passes are judged against.
struct PublishedOdometer {
    std::shared_ptr<const Odometer::Bundle> bundle;
    std::optional<FeedDiagnosticsEquality> equality;
};

// Tells one price table from another.
std::string pricingFingerprint(const PricingTable& pricing);

// This build's version: another version may meter the same history otherwise.
std::string programVersion();

// The bundle the tick state holds, with its check, as the scratch file keeps it; nothing before
// a first bundle or for one of no known day. Takes the state's lock.
std::optional<KeptOdometer> keepPublishedOdometer(TickState& state, const PricingTable& pricing);

// The kept result when a start at `now` may show it: made for the very local day of `now`, in
// the process's time zone, at the same prices, by this version of the program. Anything else is
// another day's figures or other money, and the start waits for its passes.
std::optional<PublishedOdometer> trustedKeptOdometer(
    const KeptOdometer& kept, double now, const PricingTable& pricing,
    std::shared_ptr<const FigureParts> parts = nullptr);

// The kept result as it was shown, whatever its day, zone, prices or version: a start that
// cannot read the root has no other figures but wrong ones. Its today figures count only on the
// very day they were made.
PublishedOdometer keptOdometerAsShown(const KeptOdometer& kept,
                                      std::shared_ptr<const FigureParts> parts = nullptr);

}  // namespace tolvin::Daemon
