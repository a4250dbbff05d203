#pragma once

// The odometer: the feed's lifetime figures and the cross-check of today's spend, made by three
// independent passes over the whole transcript tree. Each pass runs on its own thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/places/unreadable_entries.h"
#include "daemon/engine/transcript_today.h"
#include "daemon/windows/window_walls.h"
#include "feed/feed.h"
#include "meter/parts/kept_parts.h"
#include "meter/parts/transcript_part.h"
#include "meter/receipt/receipt.h"
#include "meter/receipt/receipt_sums.h"
#include "meter/session/meter_options.h"

namespace tolvin::Odometer {

using TokensByFamily = std::map<std::string, std::int64_t>;

struct Bundle {
    FeedOdometer odometer;
    Receipt lifetimeReceipt;
    Receipt todayWindowedReceipt;
    // The start of the local day the today pass covers (Unix seconds): its figures are today's
    // only while the day is. Absent when not known, and then they are no day's.
    std::optional<double> todayStart;
    WindowScan::Walls windowWalls;
    // Absent when the fresh count was not asked for.
    std::optional<TokensByFamily> windowedTokensByFamily;
    // What the lifetime pass could not read below the root, and so left out of the lifetime
    // figures. It reads every transcript, where the engine's poll meets only those that grow:
    // a transcript closed to the user after it was read is met here alone.
    UnreadableEntries lifetimeUnreadable;
    // The transcripts the lifetime figures are made of, each with what it adds and the folders it
    // was read from: those read by its pass and those kept as last read. Null when not known (an
    // odometer kept by an earlier version, which judges the root by the old rules).
    std::shared_ptr<const FigureParts> parts;
    // The unrounded sums the passes rounded the two receipts from, to which what kept parts add
    // is added (a pass's own; not kept with a kept odometer, which is never judged).
    ReceiptSums lifetimeSums;
    ReceiptSums todaySums;
    // Transcripts of the figures published before this one that its judging found gone for sure:
    // the engine forgets them when the bundle is applied.
    std::vector<std::string> goneForSure;
    // The places the parts kept as last read wait on: once one is there again as it was read, the
    // figures are made again at once.
    std::vector<KeptParts::Watch> keptWatch;
    // While parts are kept: what each kept transcript adds to today (the engine may never have
    // read it, its scratch state lost with the runtime folder), and what each transcript gone for
    // sure had added, which the engine's running totals still hold.
    std::vector<TranscriptToday> keptToday;
    std::vector<TranscriptToday> goneToday;

    // Its judging kept parts as last read: its today pass, which reads only what is there, then
    // tells nothing of what today's running totals should be.
    bool keepsParts() const { return !keptWatch.empty(); }

    bool operator==(const Bundle&) const = default;
};

// The feed's "odometer" comes from the lifetime receipt: its spend, its avoidable parts (waste
// plus the local-first amount, rounded once), the local-first amount alone, and its start.
// `todayStart` is the start of the local day `todayWindowed` covers. `parts`: those the lifetime
// pass read, when it was asked for them.
Bundle bundle(Receipt lifetime, Receipt todayWindowed, double todayStart,
              WindowScan::Walls windowWalls, std::optional<TokensByFamily> windowedTokensByFamily,
              UnreadableEntries lifetimeUnreadable = {},
              std::optional<FigureParts> parts = std::nullopt);

// The feed's "odometer" block of a lifetime receipt, as `bundle` fills it.
FeedOdometer odometerOf(const Receipt& lifetime);

// Whether the bundle's today pass covers the local day of `now` in the zone.
bool coversTodayOf(const Bundle& bundle, double now, const std::string& timeZoneId);

// The passes' bounds: everything, and today from `boundary` (inclusive) to `now` (exclusive).
// The lifetime pass gives each transcript's part of its figures.
MeterOptions lifetimeOptions(const std::string& root, const PricingTable& pricing);
MeterOptions todayOptions(const std::string& root, const PricingTable& pricing, double boundary,
                          double now);

// The today pass over the same tree as the lifetime pass: what it found gone, or could not list
// at the root, joins what the lifetime pass found gone in `lifetimeUnreadable`, so that a pass
// across a moment the root was away is set aside whichever of the two met it. Its `parts` give
// the lifetime pass's theirs of today (giveTodayShares).
// `kept`: parts kept as last read whose shell uses the passes count (MeterOptions::keptParts).
using KeptPartsToCount = std::shared_ptr<const std::vector<TranscriptPart>>;

Receipt todayPass(const std::string& root, const PricingTable& pricing, double boundary, double now,
                  UnreadableEntries& foundGone, ReceiptSums& sums, FigureParts& parts,
                  const KeptPartsToCount& kept = nullptr);
// So do the transcripts of which one pass made a part and the other none, but for those made
// since `passesBegan` (Unix seconds, the real clock): a chat started while they read.
void addWhatTheTodayPassFoundGone(UnreadableEntries& lifetimeUnreadable,
                                  const UnreadableEntries& foundGone,
                                  const FigureParts& lifetimeParts, const FigureParts& todayParts,
                                  double passesBegan);
// The real clock in Unix seconds, as file times are kept.
double unixSecondsNow();

// The window scan's walls for the tree at `now` (Unix seconds).
WindowScan::Walls scanWalls(const std::string& root, const PricingTable& pricing, double now);

// The lifetime pass, with today's tokens by family in the process's time zone counted from the
// lines it reads as a live engine reading the tree afresh at `now` would count them.
struct LifetimeAndTodayTokens {
    Receipt lifetime;
    TokensByFamily todayTokensByFamily;
    UnreadableEntries unreadable;  // what the lifetime pass could not read
    FigureParts parts;             // what each transcript it read adds
    ReceiptSums sums;
};
LifetimeAndTodayTokens lifetimeCountingTodayTokens(const std::string& root,
                                                   const PricingTable& pricing, double now,
                                                   const MeterProgressCallback& onProgress = {},
                                                   const KeptPartsToCount& kept = nullptr);

// Runs the lifetime pass (counting today's tokens by family when asked), today's pass and the
// window scan side by side; blocks until all are done. Throws what one of them threw.
Bundle compute(const std::string& root, const PricingTable& pricing, double boundary, double now,
               bool computeWindowedTokensByFamily, const KeptPartsToCount& kept = nullptr);

}  // namespace tolvin::Odometer
