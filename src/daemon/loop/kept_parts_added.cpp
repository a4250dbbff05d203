#include "daemon/loop/kept_parts_added.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/log/failure_log.h"
#include "daemon/loop/parts_today.h"
#include "meter/parts/kept_parts.h"
#include "meter/receipt/receipt_with_kept_parts.h"

namespace tolvin::Daemon {

namespace {

// The figures say what keeps parts as last read in place of what the pass could not read, which
// they count as well: a folder closed since it was read is both.
void sayWhatKeepsThem(UnreadableEntries& said, const KeptParts::Note& note) {
    if (note.empty()) return;
    said.folders = std::max(said.folders, note.folders);
    said.files = std::max(said.files, note.files);
    said.first = note.first;
    said.asLastRead = true;
    said.anotherFolder = note.anotherFolder;
}

// What the kept parts add to today, and what the transcripts gone for sure had added, each turn
// once across the figures: what the engine's running totals lack or hold in excess while the
// today pass is not their measure.
// `read` is what the pass read, before judging added the kept parts after its own and forgot the
// turns counted from transcripts read only in part.
void tellTodayOfKeptAndGone(Odometer::Bundle& pass, const FigureParts& read,
                            const FigureParts& previous, const std::vector<std::string>& gone,
                            double dayStart, double now) {
    const std::vector<TranscriptPart>& parts = pass.parts->parts;
    HeldTurns held;
    held.hold(read.keysReadWithoutPart);
    for (const TranscriptPart& part : read.parts) held.hold(part);
    for (std::size_t k = read.parts.size(); k < parts.size(); ++k) {
        TranscriptToday today = held.addToday(parts[k], dayStart, now);
        if (today.turns > 0) pass.keptToday.push_back(std::move(today));
    }
    const std::unordered_set<std::string_view> gonePaths(gone.begin(), gone.end());
    for (const TranscriptPart& part : previous.parts) {
        if (!gonePaths.contains(part.path)) continue;
        TranscriptToday today = held.addToday(part, dayStart, now);
        if (today.turns > 0) pass.goneToday.push_back(std::move(today));
    }
}

}  // namespace

namespace {

// The kept parts of a judgement that tell their shell uses: those the passes count. A part with
// a turn the pass read elsewhere (a resumed chat's copy of its lines, priced now in its place)
// is left out: its uses would count twice, and it adds none, as before. So is a second part of
// one path (read from another folder in its folder's place), whose uses are the first one's.
Odometer::KeptPartsToCount keptWithShellUses(const KeptParts::Judgement& judged,
                                             const FigureParts& read) {
    auto kept = std::make_shared<std::vector<TranscriptPart>>();
    std::unordered_set<std::string_view> paths;
    const std::vector<TranscriptPart>& parts = judged.parts.parts;
    const std::size_t readParts = read.parts.size();
    std::unordered_set<std::uint64_t> readKeys;
    bool keysTaken = false;  // only when a kept part tells its uses
    for (std::size_t k = readParts; k < parts.size(); ++k) {
        if (!parts[k].shellUses || parts[k].shellUses->empty()) continue;
        if (!keysTaken) {
            readKeys.insert(read.keysReadWithoutPart.begin(), read.keysReadWithoutPart.end());
            for (const TranscriptPart& part : read.parts) {
                for (const PartTurn& turn : part.turns) readKeys.insert(turn.key);
            }
            keysTaken = true;
        }
        const bool readElsewhere =
            std::any_of(parts[k].turns.begin(), parts[k].turns.end(), [&](const PartTurn& turn) {
                return turn.key != 0 && readKeys.contains(turn.key);
            });
        if (!readElsewhere && paths.insert(parts[k].path).second) kept->push_back(parts[k]);
    }
    return kept;
}

// Whether counting the kept uses could tell any use the pass read otherwise: one of the same
// template. A transcript read only in part made no part that would tell its uses.
bool mayMoveAVerdict(const std::vector<TranscriptPart>& counted, const FigureParts& read) {
    if (!read.keysReadWithoutPart.empty()) return true;
    std::unordered_set<std::uint64_t> templates;
    for (const TranscriptPart& part : counted) {
        for (const ShellUse& use : *part.shellUses) templates.insert(use.templateHash);
    }
    for (const TranscriptPart& part : read.parts) {
        if (!part.shellUses) return true;
        for (const ShellUse& use : *part.shellUses) {
            if (templates.contains(use.templateHash)) return true;
        }
    }
    return false;
}

bool samePaths(const std::vector<TranscriptPart>& a, const std::vector<TranscriptPart>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const TranscriptPart& x, const TranscriptPart& y) {
                          return x.path == y.path && x.chat == y.chat;
                      });
}

// The passes made again counting the kept parts' shell uses, when the judging of them keeps
// those very parts; nothing otherwise.
std::optional<std::pair<Odometer::Bundle, KeptParts::Judgement>> meteredWithKeptUses(
    const Odometer::KeptPartsToCount& counted, const FigureParts& previous, double now,
    const PathProbe& probe, const MeterAgain& meterAgain) {
    std::optional<Odometer::Bundle> again = meterAgain(counted);
    // Passes made again across a moment the tree changed (their two passes met two trees) are
    // not taken: the first stand, which were read whole.
    if (!again || !again->parts || again->lifetimeUnreadable.someGoneIsBack()) return std::nullopt;
    const double dayStart = again->todayStart.value_or(now);
    KeptParts::Judgement judged =
        KeptParts::judge(previous, FigureParts(*again->parts), dayStart, now, probe);
    if (judged.rootAway) return std::nullopt;
    if (!samePaths(*keptWithShellUses(judged, *again->parts), *counted)) {
        return std::nullopt;
    }
    return std::pair{std::move(*again), std::move(judged)};
}

}  // namespace

bool addKeptParts(Odometer::Bundle& pass, const std::shared_ptr<const FigureParts>& previous,
                  double now, const PathProbe& probe, const MeterAgain& meterAgain) {
    if (!previous) return true;
    // Only a pass that failed made none: its empty figures would let every part fall.
    if (!pass.parts) return false;
    KeptParts::Judgement judged = KeptParts::judge(
        *previous, FigureParts(*pass.parts), pass.todayStart.value_or(now), now, probe);
    if (judged.rootAway) return false;
    const Odometer::KeptPartsToCount counted = keptWithShellUses(judged, *pass.parts);
    if (meterAgain && !counted->empty() && mayMoveAVerdict(*counted, *pass.parts)) {
        if (auto again = meteredWithKeptUses(counted, *previous, now, probe, meterAgain)) {
            pass = std::move(again->first);
            judged = std::move(again->second);
        }
    }
    const double dayStart = pass.todayStart.value_or(now);
    const std::shared_ptr<const FigureParts> read = pass.parts;
    pass.lifetimeReceipt =
        withKeptParts(std::move(pass.lifetimeReceipt), pass.lifetimeSums, judged.lifetime);
    pass.todayWindowedReceipt =
        withKeptParts(std::move(pass.todayWindowedReceipt), pass.todaySums, judged.today);
    pass.odometer = Odometer::odometerOf(pass.lifetimeReceipt);
    sayWhatKeepsThem(pass.lifetimeUnreadable, judged.note);
    pass.parts = std::make_shared<const FigureParts>(std::move(judged.parts));
    pass.goneForSure = std::move(judged.gone);
    pass.keptWatch = std::move(judged.watch);
    if (pass.keepsParts()) {
        tellTodayOfKeptAndGone(pass, *read, *previous, pass.goneForSure, dayStart, now);
    }
    return true;
}

MeterAgain meterAgainOf(const std::string& root, const PricingTable& pricing,
                        std::optional<double> boundary, double now, bool windowedTokensByFamily) {
    return [=](const Odometer::KeptPartsToCount& kept) -> std::optional<Odometer::Bundle> {
        if (!boundary) return std::nullopt;
        try {
            return Odometer::compute(root, pricing, *boundary, now, windowedTokensByFamily, kept);
        } catch (const std::exception& error) {
            static FailureLog failures("passes counting kept shell uses failed");
            failures.failed(error);
            return std::nullopt;
        }
    };
}

}  // namespace tolvin::Daemon
