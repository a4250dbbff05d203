/*
 * Keeps computed session records in memory, grouped by the options they were computed under, and
 * estimates the bytes they occupy. A batch enters through keep(), which trims it to the room
 * allowed for one group, then replaces the group with equal bounds or, when the store is full, the
 * one stored longest ago. find() picks the group by bounds first and the record by chat key
 * second. Both work on the same list under one mutex, and the size helpers at the top supply the
 * figures that the trimming relies on.
 */
#include "meter/session_records.h"

#include <algorithm>

namespace tolvin::MeterEngine {
namespace {

// Roughly what a map's entry holds besides its key and value: the tree node's links.
constexpr std::size_t kNodeBytes = 48;

// A capacity up to 15 is taken to fit inside the string object itself. Beyond that the separate
// buffer and its terminator are added, so a capacity of 31 adds 32 bytes.
std::size_t textBytes(const std::string& text) {
    return sizeof(std::string) + (text.capacity() > 15 ? text.capacity() + 1 : 0);
}

std::size_t candidateBytes(const DetailCandidates& list) {
    std::size_t bytes = 0;
    for (const DetailCandidate& candidate : list) {
        bytes += sizeof(DetailCandidate) + textBytes(candidate.text) +
                 (candidate.sessionId ? textBytes(*candidate.sessionId) : 0);
    }
    return bytes;
}

template <typename Map>
std::size_t mapBytes(const Map& map) {
    std::size_t bytes = 0;
    for (const auto& entry : map) bytes += kNodeBytes + sizeof(entry) + textBytes(entry.first);
    return bytes;
}

template <typename Set>
std::size_t setBytes(const Set& set) {
    std::size_t bytes = 0;
    for (const std::string& text : set) bytes += kNodeBytes + textBytes(text);
    return bytes;
}

std::size_t totalsBytes(const PassTotals& totals) {
    std::size_t bytes = totals.termBytes() + mapBytes(totals.byModel) + mapBytes(totals.byProject) +
                        mapBytes(totals.byDay) + mapBytes(totals.r2TemplateAttributed) +
                        setBytes(totals.unknownModels) + setBytes(totals.allSessionIds);
    // Listed by address so that walking the candidate lists copies none of them.
    for (const DetailCandidates* list :
         {&totals.w1Candidates, &totals.w2Candidates, &totals.w3Candidates, &totals.w4Candidates,
          &totals.r3Candidates, &totals.switchTaxCandidates, &totals.compactionCandidates}) {
        bytes += candidateBytes(*list);
    }
    for (const MediaLoopCandidate& loop : totals.mediaLoopCandidates) {
        bytes += sizeof(loop) + textBytes(loop.sessionId) + textBytes(loop.project) +
                 textBytes(loop.firstTimestamp) + textBytes(loop.lastTimestamp);
    }
    for (const ReceiptTopSession& top : totals.topSessions) {
        bytes += sizeof(top) + textBytes(top.sessionId) + textBytes(top.project);
    }
    // Capacity rather than size, because a vector holds on to its spare room too.
    bytes += totals.turnsPerSessionCounts.capacity() * sizeof(std::int64_t);
    if (totals.minTimestamp) bytes += textBytes(*totals.minTimestamp);
    if (totals.maxTimestamp) bytes += textBytes(*totals.maxTimestamp);
    return bytes;
}

}  // namespace

std::size_t SessionRecord::heldBytes() const {
    std::size_t bytes = sizeof(SessionRecord) + totalsBytes(totals);
    for (const FileLines& file : files) bytes += sizeof(file) + textBytes(file.path);
    // The verdicts are counted at one bit each, so a capacity of 800 adds 100 bytes.
    bytes += requestRunVerdicts.capacity() / 8 + bashUses.capacity() * sizeof(BashUseVerdict);
    for (const auto& [id, isNew] : compactionIdsLookedUp) bytes += sizeof(isNew) + textBytes(id);
    if (untilInstant) bytes += textBytes(*untilInstant);
    return bytes;
}

// untilInstant is left out of the comparison, so options that differ only there share one group of
// records.
bool SessionRecords::sameBounds(const MeterOptions& kept, const MeterOptions& options) {
    return kept.root == options.root && kept.since == options.since &&
           kept.until == options.until && kept.sinceInstant == options.sinceInstant &&
           kept.pricing == options.pricing;
}

SessionRecords::Ref SessionRecords::find(const MeterOptions& options,
                                         const std::string& chatKey) const {
    const std::lock_guard lock(mutex_);
    for (const Kept& kept : kept_) {
        if (!sameBounds(kept.bounds, options)) continue;
        const auto it = kept.records.find(chatKey);
        // A missing key ends the search here: keep() removes a group with equal bounds before
        // adding its own, so no second group can match.
        return it == kept.records.end() ? nullptr : it->second;
    }
    return nullptr;
}

// Zero in measuredBytes stands for "not measured", and only then is the whole record walked.
std::size_t SessionRecords::bytesOf(const std::string& chatKey, const SessionRecord& record) {
    const std::size_t held = record.measuredBytes != 0 ? record.measuredBytes : record.heldBytes();
    return kNodeBytes + textBytes(chatKey) + held;
}

void SessionRecords::keep(const MeterOptions& options, std::map<std::string, Ref> records) {
    std::size_t bytes = 0;
    for (auto it = records.begin(); it != records.end();) {
        const std::size_t more = bytesOf(it->first, *it->second);
        // A record that doesn't fit is dropped, but the walk goes on in key order, so smaller ones
        // may still get in. With room for 100, sizes 60, 50 and 30 leave 60 and 30.
        if (bytes + more > roomPerBounds()) {
            it = records.erase(it);
        } else {
            bytes += more;
            ++it;
        }
    }
    // Taken only after the trimming, which touches nothing but the local map, so lookups don't
    // wait for it.
    const std::lock_guard lock(mutex_);
    // Comes before the count check, so that renewing a group never pushes out another one.
    std::erase_if(kept_, [&](const Kept& kept) { return sameBounds(kept.bounds, options); });
    if (kept_.size() >= kBoundsKept) {
        const auto usedLongestAgo =
            std::min_element(kept_.begin(), kept_.end(),
                             [](const Kept& a, const Kept& b) { return a.lastUse < b.lastUse; });
        kept_.erase(usedLongestAgo);
    }
    Kept entry;
    entry.bounds = options;
    entry.bounds.untilInstant.reset();
    entry.records = std::move(records);
    entry.bytes = bytes;
    // A running counter gives the order of storing without a clock; the smallest value is the
    // first to go.
    entry.lastUse = ++uses_;
    kept_.push_back(std::move(entry));
}

std::size_t SessionRecords::heldBytes() const {
    const std::lock_guard lock(mutex_);
    std::size_t sum = 0;
    for (const Kept& kept : kept_) sum += kept.bytes;
    return sum;
}

}  // namespace tolvin::MeterEngine
