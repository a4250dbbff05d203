#include "daemon/loop/kept_parts_added.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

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

bool addKeptParts(Odometer::Bundle& pass, const std::shared_ptr<const FigureParts>& previous,
                  double now, const PathProbe& probe) {
    if (!previous) return true;
    // Only a pass that failed made none: its empty figures would let every part fall.
    if (!pass.parts) return false;
    const double dayStart = pass.todayStart.value_or(now);
    const std::shared_ptr<const FigureParts> read = pass.parts;
    KeptParts::Judgement judged =
        KeptParts::judge(*previous, FigureParts(*read), dayStart, now, probe);
    if (judged.rootAway) return false;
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

}  // namespace tolvin::Daemon
