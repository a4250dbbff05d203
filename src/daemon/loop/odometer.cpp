#include "daemon/loop/odometer.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/files/file_attributes.h"
#include "base/files/file_system.h"
#include "base/numbers/money.h"
#include "base/time/iso8601.h"
#include "daemon/engine/today_tokens_by_family.h"
#include "daemon/loop/job_group.h"
#include "daemon/time/local_day.h"
#include "daemon/transcripts/session_discovery.h"
#include "daemon/windows/window_scan.h"
#include "meter/pass/meter_engine.h"
#include "meter/parts/today_shares.h"

namespace tolvin::Odometer {

FeedOdometer odometerOf(const Receipt& lifetime) {
    FeedOdometer odometer;
    odometer.spentUsd = lifetime.totals.spent_usd;
    odometer.stampUsd = round6(lifetime.waste.total_usd + lifetime.mac_first.total_usd);
    odometer.macFirstUsd = lifetime.mac_first.total_usd;
    odometer.since = lifetime.period.from;
    return odometer;
}

Bundle bundle(Receipt lifetime, Receipt todayWindowed, double todayStart,
              WindowScan::Walls windowWalls, std::optional<TokensByFamily> windowedTokensByFamily,
              UnreadableEntries lifetimeUnreadable, std::optional<FigureParts> parts) {
    Bundle result;
    result.odometer = odometerOf(lifetime);
    result.lifetimeReceipt = std::move(lifetime);
    result.todayWindowedReceipt = std::move(todayWindowed);
    result.todayStart = todayStart;
    result.windowWalls = std::move(windowWalls);
    result.windowedTokensByFamily = std::move(windowedTokensByFamily);
    result.lifetimeUnreadable = std::move(lifetimeUnreadable);
    if (parts) result.parts = std::make_shared<const FigureParts>(std::move(*parts));
    return result;
}

bool coversTodayOf(const Bundle& bundle, double now, const std::string& timeZoneId) {
    return bundle.todayStart == LocalDay::localMidnightInstant(now, timeZoneId);
}

MeterOptions lifetimeOptions(const std::string& root, const PricingTable& pricing) {
    MeterOptions options;
    options.root = root;
    options.pricing = pricing;
    options.withParts = true;
    return options;
}

MeterOptions todayOptions(const std::string& root, const PricingTable& pricing, double boundary,
                          double now) {
    MeterOptions options;
    options.root = root;
    options.pricing = pricing;
    options.sinceInstant = iso8601::formatWithFraction(boundary);
    options.untilInstant = iso8601::formatWithFraction(now);
    options.withParts = true;
    return options;
}

WindowScan::Walls scanWalls(const std::string& root, const PricingTable& pricing, double now) {
    return WindowScan::walls(WindowScan::scan(root, pricing, RealFileSystem::shared()), now);
}

LifetimeAndTodayTokens lifetimeCountingTodayTokens(const std::string& root,
                                                   const PricingTable& pricing, double now,
                                                   const MeterProgressCallback& onProgress,
                                                   const KeptPartsToCount& kept) {
    std::vector<std::string> readingOrder;
    for (DaemonFile& file : SessionDiscovery::discoverFiles(root, RealFileSystem::shared())) {
        readingOrder.push_back(std::move(file.path));
    }
    const std::string timeZoneId = LocalDay::processTimeZoneId();
    TodayTokensByFamily today(readingOrder, LocalDay::localMidnightInstant(now, timeZoneId), now);
    MeterOptions options = lifetimeOptions(root, pricing);
    options.keptParts = kept;
    MeterEngine::ReceiptWithUnreadable lifetime = MeterEngine::runNotingUnreadable(
        options, onProgress,
        [&today](const std::string& path,
                 const std::vector<MeterEngine::AssistantLineFacts>& lines) {
            today.addFile(path, lines);
        });
    return {std::move(lifetime.receipt), today.count(), std::move(lifetime.unreadable),
            std::move(lifetime.parts), std::move(lifetime.sums)};
}

Receipt todayPass(const std::string& root, const PricingTable& pricing, double boundary, double now,
                  UnreadableEntries& foundGone, ReceiptSums& sums, FigureParts& parts,
                  const KeptPartsToCount& kept) {
    MeterOptions options = todayOptions(root, pricing, boundary, now);
    options.keptParts = kept;
    MeterEngine::ReceiptWithUnreadable pass = MeterEngine::runNotingUnreadable(options);
    foundGone.goneMidway = std::move(pass.unreadable.goneMidway);
    sums = std::move(pass.sums);
    parts = std::move(pass.parts);
    // A root it could not list is looked at again once the passes are done, as gone for a while.
    if (pass.unreadable.rootUnlisted(root)) foundGone.goneMidway.push_back(root);
    return std::move(pass.receipt);
}

namespace {

// A transcript Claude Code made while the passes read (a new chat, a sub-agent) is listed by one
// of them only, in a tree that stood still. The file system's clock runs a little behind the real
// one, hence a tenth of a second of slack; a disk flapping over the root holds transcripts made
// long before.
bool madeSince(const std::string& path, double passesBegan) {
    const std::optional<double> born = readBirthUnixSeconds(path);
    return born && *born >= passesBegan - 0.1;
}

// Transcripts one of the two passes made a part of and the other did not (or read from other
// folders): what changed between their looks at the tree. Both read every transcript, so in a
// tree that stood still they made the same parts; another folder in the root's place for a moment
// (a disk flapping over it) gives one pass an empty tree or a stranger's, and its figures with it.
std::vector<std::string> readByOnePassOnly(const FigureParts& lifetime, const FigureParts& today,
                                           double passesBegan) {
    std::unordered_multimap<std::string_view, const TranscriptPart*> ofToday;
    ofToday.reserve(today.parts.size());
    for (const TranscriptPart& part : today.parts) ofToday.emplace(part.path, &part);
    std::vector<std::string> once;
    for (const TranscriptPart& part : lifetime.parts) {
        const auto [begin, end] = ofToday.equal_range(part.path);
        const auto same = std::find_if(
            begin, end, [&](const auto& entry) { return entry.second->folders == part.folders; });
        if (same == end) {
            once.push_back(part.path);
        } else {
            ofToday.erase(same);
        }
    }
    for (const auto& entry : ofToday) once.emplace_back(entry.first);
    std::erase_if(once, [passesBegan](const std::string& path) {
        return madeSince(path, passesBegan);
    });
    return once;
}

}  // namespace

void addWhatTheTodayPassFoundGone(UnreadableEntries& lifetimeUnreadable,
                                  const UnreadableEntries& foundGone,
                                  const FigureParts& lifetimeParts, const FigureParts& todayParts,
                                  double passesBegan) {
    std::vector<std::string>& gone = lifetimeUnreadable.goneMidway;
    gone.insert(gone.end(), foundGone.goneMidway.begin(), foundGone.goneMidway.end());
    // Such a transcript there now (back, made or opened meanwhile) has the passes set aside as
    // one across a moment the root was away; one gone now was deleted between them.
    for (std::string& path : readByOnePassOnly(lifetimeParts, todayParts, passesBegan)) {
        gone.push_back(std::move(path));
    }
}

Bundle compute(const std::string& root, const PricingTable& pricing, double boundary, double now,
               bool computeWindowedTokensByFamily, const KeptPartsToCount& kept) {
    const double passesBegan = unixSecondsNow();
    Receipt lifetime;
    UnreadableEntries unreadable;
    FigureParts parts;
    ReceiptSums lifetimeSums;
    Receipt today;
    UnreadableEntries todayFoundGone;
    ReceiptSums todaySums;
    FigureParts todayParts;
    WindowScan::Walls walls;
    std::optional<TokensByFamily> tokensByFamily;
    {
        JobGroup jobs;
        jobs.startPass([&] {
            if (!computeWindowedTokensByFamily) {
                MeterOptions options = lifetimeOptions(root, pricing);
                options.keptParts = kept;
                MeterEngine::ReceiptWithUnreadable pass = MeterEngine::runNotingUnreadable(options);
                lifetime = std::move(pass.receipt);
                unreadable = std::move(pass.unreadable);
                parts = std::move(pass.parts);
                lifetimeSums = std::move(pass.sums);
                return;
            }
            LifetimeAndTodayTokens both = lifetimeCountingTodayTokens(root, pricing, now, {}, kept);
            lifetime = std::move(both.lifetime);
            tokensByFamily = std::move(both.todayTokensByFamily);
            unreadable = std::move(both.unreadable);
            parts = std::move(both.parts);
            lifetimeSums = std::move(both.sums);
        });
        jobs.startPass([&] {
            today = todayPass(root, pricing, boundary, now, todayFoundGone, todaySums, todayParts,
                              kept);
        });
        jobs.startPass([&] { walls = scanWalls(root, pricing, now); });
        jobs.wait();
        jobs.rethrowFailure();  // a pass that failed made no figures to publish
    }
    addWhatTheTodayPassFoundGone(unreadable, todayFoundGone, parts, todayParts, passesBegan);
    giveTodayShares(parts, todayParts, boundary);
    Bundle made = bundle(std::move(lifetime), std::move(today), boundary, std::move(walls),
                         std::move(tokensByFamily), std::move(unreadable), std::move(parts));
    made.lifetimeSums = std::move(lifetimeSums);
    made.todaySums = std::move(todaySums);
    return made;
}

double unixSecondsNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace tolvin::Odometer
