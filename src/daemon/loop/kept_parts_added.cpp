#include "daemon/loop/kept_parts_added.h"

#include <algorithm>
#include <utility>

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

}  // namespace

bool addKeptParts(Odometer::Bundle& pass, const std::shared_ptr<const FigureParts>& previous,
                  double now, const PathProbe& probe) {
    if (!previous) return true;
    // Only a pass that failed made none: its empty figures would let every part fall.
    if (!pass.parts) return false;
    KeptParts::Judgement judged = KeptParts::judge(*previous, FigureParts(*pass.parts),
                                                   pass.todayStart.value_or(now), now, probe);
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
    return true;
}

}  // namespace tolvin::Daemon
