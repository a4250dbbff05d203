#include "daemon/loop/kept_odometer_trust.h"

#include <mutex>

#include "base/hashing/sha256.h"
#include "daemon/time/local_day.h"

namespace tolvin::Daemon {

std::string pricingFingerprint(const PricingTable& pricing) {
    return sha256Hex(pricing.encode());
}

std::string programVersion() {
    return TOLVIN_VERSION;
}

std::optional<KeptOdometer> keepPublishedOdometer(TickState& state, const PricingTable& pricing) {
    std::shared_ptr<const Odometer::Bundle> bundle;
    KeptOdometer kept;
    {
        std::lock_guard lock(state.stateLock);
        bundle = state.odometerBundle;
        if (!bundle || !bundle->todayStart) return std::nullopt;
        kept.equality = state.lastEqualityDiagnostics;
    }
    kept.lifetimeReceipt = bundle->lifetimeReceipt;
    if (bundle->parts) kept.lifetimeParts = *bundle->parts;
    kept.todayWindowedReceipt = bundle->todayWindowedReceipt;
    kept.windowedTokensByFamily = bundle->windowedTokensByFamily;
    kept.dayStart = *bundle->todayStart;
    kept.timeZoneId = LocalDay::processTimeZoneId();
    kept.pricingFingerprint = pricingFingerprint(pricing);
    kept.programVersion = programVersion();
    return kept;
}

std::optional<PublishedOdometer> trustedKeptOdometer(const KeptOdometer& kept, double now,
                                                     const PricingTable& pricing,
                                                     std::shared_ptr<const FigureParts> parts) {
    const std::string timeZoneId = LocalDay::processTimeZoneId();
    if (kept.timeZoneId != timeZoneId ||
        kept.dayStart != LocalDay::localMidnightInstant(now, timeZoneId) ||
        kept.pricingFingerprint != pricingFingerprint(pricing) ||
        kept.programVersion != programVersion()) {
        return std::nullopt;
    }
    return keptOdometerAsShown(kept, std::move(parts));
}

PublishedOdometer keptOdometerAsShown(const KeptOdometer& kept,
                                      std::shared_ptr<const FigureParts> parts) {
    // No walls: the engine restored the last ones it was handed with its own state.
    Odometer::Bundle bundle = Odometer::bundle(kept.lifetimeReceipt, kept.todayWindowedReceipt,
                                               kept.dayStart, {}, kept.windowedTokensByFamily);
    bundle.parts = std::move(parts);
    return PublishedOdometer{std::make_shared<const Odometer::Bundle>(std::move(bundle)),
                             kept.equality};
}

}  // namespace tolvin::Daemon
