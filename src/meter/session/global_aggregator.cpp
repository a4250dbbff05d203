#include "meter/session/global_aggregator.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <limits>

#include "base/numbers/saturating.h"
#include "base/text/text.h"
#include "meter/session/held_bytes.h"

namespace tolvin {

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

void PassTotals::observe(std::optional<std::string_view> timestamp) {
    if (!timestamp || timestamp->empty()) return;
    // ASCII texts are in composed form already: two of them compare as bytes.
    const bool ascii = isAscii(*timestamp);
    auto compare = [&](const std::string& kept, bool keptIsAscii) {
        return ascii && keptIsAscii ? timestamp->compare(kept)
                                    : text::compareStandard(*timestamp, kept);
    };
    if (!minTimestamp || compare(*minTimestamp, minTimestampIsAscii) < 0) {
        minTimestamp = std::string(*timestamp);
        minTimestampIsAscii = ascii;
    }
    if (!maxTimestamp || compare(*maxTimestamp, maxTimestampIsAscii) > 0) {
        maxTimestamp = std::string(*timestamp);
        maxTimestampIsAscii = ascii;
    }
}

namespace {

using Totals = PassTotals;

// The sums a chat adds to a pass term by term, and the counts it adds whole.
constexpr DollarSum Totals::*kDollarSums[] = {
    &Totals::totalSpent,
    &Totals::wasteW1,
    &Totals::wasteW2,
    &Totals::wasteW3,
    &Totals::wasteW4,
    &Totals::macFirstR1,
    &Totals::macFirstR2,
    &Totals::macFirstR3,
    &Totals::rawW1,
    &Totals::rawW2,
    &Totals::rawW3,
    &Totals::rawW4,
    &Totals::rawR1,
    &Totals::rawR2,
    &Totals::rawR3,
    &Totals::rawW1InputUSD,
    &Totals::rawW1CacheWriteUSD,
    &Totals::carriedContextReadUSD,
    &Totals::carriedDuplicatesReadUSD,
    &Totals::carriedDumpsReadUSD,
    &Totals::wholeSessionDownshiftUSD,
    &Totals::dispatchDownshiftUSD,
    &Totals::dispatchDownshiftSpendUSD,
    &Totals::typedShareFloorUSD,
    &Totals::typedShareCeilingUSD,
    &Totals::switchTaxUSD,
    &Totals::switchTaxCounterfactualUSD,
    &Totals::compactionPrimaryUSD,
    &Totals::compactionBoundUSD,
    &Totals::compactionPrimaryPreLegUSD,
    &Totals::compactionBoundPreLegUSD,
    &Totals::compactionOutputLegUSD,
};
constexpr TokenSum Totals::*kTokenSums[] = {
    &Totals::tokensInput,
    &Totals::tokensOutput,
    &Totals::tokensCacheRead,
    &Totals::tokensCacheWrite,
};
constexpr std::int64_t Totals::*kCounts[] = {
    &Totals::totalTurns,
    &Totals::totalSessions,
    &Totals::dispatchDownshiftUnits,
    &Totals::w1SessionsDistinct,
    &Totals::w2SessionsDistinct,
    &Totals::w3SessionsDistinct,
    &Totals::w4SessionsDistinct,
    &Totals::r1SessionsDistinct,
    &Totals::r2SessionsDistinct,
    &Totals::r3SessionsDistinct,
    &Totals::sessionsContextOver100k,
    &Totals::skippedLines,
    &Totals::multiSessionIdFiles,
    &Totals::subagentFiles,
    &Totals::subagentTurns,
    &Totals::linesWithoutRequestId,
    &Totals::duplicateRequestGroupLines,
    &Totals::typedShareFloorTurns,
    &Totals::typedShareCeilingTurns,
    &Totals::typedSharePasteCount,
    &Totals::typedShareSyntheticZeroedCount,
    &Totals::typedShareSessionsDistinct,
    &Totals::switchTaxEvents,
    &Totals::switchTaxSessions,
    &Totals::compactionCount,
    &Totals::compactionInvoluntaryCount,
    &Totals::compactionVoluntaryCount,
    &Totals::compactionSessionsDistinct,
};
constexpr DetailCandidates Totals::*kCandidateLists[] = {
    &Totals::w1Candidates,         &Totals::w2Candidates, &Totals::w3Candidates,
    &Totals::w4Candidates,         &Totals::r3Candidates, &Totals::switchTaxCandidates,
    &Totals::compactionCandidates,
};

// A chat's kept candidates are all of its candidates that the pass's list could show, in the
// order they came, so adding them gives the list the chat's own candidates would have.
void addCandidates(DetailCandidates& into, const DetailCandidates& chat) {
    for (const DetailCandidate& candidate : chat) {
        if (into.mightKeep(candidate.usd)) into.push_back(candidate);
    }
}

template <typename Value>
void addVector(std::vector<Value>& into, const std::vector<Value>& chat) {
    into.insert(into.end(), chat.begin(), chat.end());
}

bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// For each term of `spent`, the place in `rows` of the row whose next term it is, when the
// rows' terms are the terms of `spent` shared out in order, and the rows' own terms let go;
// nothing, and the rows as they were, otherwise.
template <typename Place, typename Map, typename SumOf>
std::vector<Place> shareOutTerms(const DollarSum& spent, Map& rows, SumOf sumOf) {
    const std::vector<double>& terms = spent.terms();
    if (terms.empty() || rows.empty() ||
        rows.size() > std::size_t{std::numeric_limits<Place>::max()} + 1) {
        return {};
    }
    std::vector<DollarSum*> sums;
    for (auto& [key, row] : rows) sums.push_back(&sumOf(row));
    std::vector<std::size_t> taken(sums.size(), 0);
    const auto isNextOf = [&](std::size_t k, double term) {
        return taken[k] < sums[k]->terms().size() && sameBits(sums[k]->terms()[taken[k]], term);
    };
    std::vector<Place> places;
    places.reserve(terms.size());
    std::size_t last = 0;
    for (double term : terms) {
        std::size_t k = last;
        if (!isNextOf(k, term)) {
            k = 0;
            while (k < sums.size() && !isNextOf(k, term)) ++k;
            if (k == sums.size()) return {};
        }
        ++taken[k];
        places.push_back(static_cast<Place>(k));
        last = k;
    }
    for (std::size_t k = 0; k < sums.size(); ++k) {
        if (taken[k] != sums[k]->terms().size()) return {};
    }
    for (DollarSum* sum : sums) sum->dropTerms();
    return places;
}

// Adds the terms of a kept chat's `spent` to the rows they were shared out to.
template <typename Place>
void addSharedOutTerms(const DollarSum& spent, const std::vector<Place>& places,
                       const std::vector<DollarSum*>& rows) {
    const std::vector<double>& terms = spent.terms();
    for (std::size_t k = 0; k < places.size(); ++k) rows[places[k]]->addTermOf(terms[k]);
}

}  // namespace

void PassTotals::add(const PassTotals& chat) {
    for (auto sum : kDollarSums) (this->*sum).addTermsOf(chat.*sum);
    for (auto sum : kTokenSums) (this->*sum).addTermsOf(chat.*sum);
    for (auto count : kCounts) this->*count += chat.*count;
    for (auto list : kCandidateLists) addCandidates(this->*list, chat.*list);
    std::vector<DollarSum*> rows;
    for (const auto& [model, row] : chat.byModel) {
        ModelTotals& into = entryFor(byModel, model);
        into.turns += row.turns;
        into.usd.addTermsOf(row.usd);
        if (!chat.spentTermModels.empty()) rows.push_back(&into.usd);
    }
    addSharedOutTerms(chat.totalSpent, chat.spentTermModels, rows);
    for (const auto& [project, row] : chat.byProject) {
        ProjectTotals& into = byProject[project];
        into.sessions += row.sessions;
        into.usd.addTermsOf(row.usd);
    }
    rows.clear();
    for (const auto& [day, usd] : chat.byDay) {
        DollarSum& into = entryFor(byDay, day);
        into.addTermsOf(usd);
        if (!chat.spentTermDays.empty()) rows.push_back(&into);
    }
    addSharedOutTerms(chat.totalSpent, chat.spentTermDays, rows);
    for (const auto& [key, usd] : chat.r2TemplateAttributed) {
        r2TemplateAttributed[key].addTermsOf(usd);
    }
    addVector(mediaLoopCandidates, chat.mediaLoopCandidates);
    addVector(topSessions, chat.topSessions);
    addVector(turnsPerSessionCounts, chat.turnsPerSessionCounts);
    for (const std::string& model : chat.unknownModels) insertText(unknownModels, model);
    for (const std::string& id : chat.allSessionIds) insertText(allSessionIds, id);
    // The first of equal bounds stays, as it does line by line.
    observe(chat.minTimestamp);
    observe(chat.maxTimestamp);
    // The first of the largest stays, as it does compaction by compaction.
    if (chat.compactionExamplePrimaryUSD > compactionExamplePrimaryUSD) {
        compactionExamplePrimaryUSD = chat.compactionExamplePrimaryUSD;
        compactionExamplePreTokens = chat.compactionExamplePreTokens;
        compactionExamplePostTokens = chat.compactionExamplePostTokens;
    }
    unreadable.add(chat.unreadable);
}

std::optional<PassTotals::CountsOnly> PassTotals::countsOnly() const {
    // Everything `add` takes from a chat apart from its counts and session ids adds nothing.
    const auto addsNothing = [](const auto& sum) { return sum.addsNothing(); };
    const bool sumsAddNothing = std::all_of(std::begin(kDollarSums), std::end(kDollarSums),
                                            [&](auto sum) { return addsNothing(this->*sum); }) &&
                                std::all_of(std::begin(kTokenSums), std::end(kTokenSums),
                                            [&](auto sum) { return addsNothing(this->*sum); });
    const bool noCandidates = std::all_of(std::begin(kCandidateLists), std::end(kCandidateLists),
                                          [&](auto list) { return (this->*list).empty(); });
    if (!sumsAddNothing || !noCandidates || !byModel.empty() || !byProject.empty() ||
        !byDay.empty() || !r2TemplateAttributed.empty() || !mediaLoopCandidates.empty() ||
        !topSessions.empty() || !turnsPerSessionCounts.empty() || !unknownModels.empty() ||
        minTimestamp || maxTimestamp || compactionExamplePrimaryUSD != 0 ||
        unreadable != UnreadableEntries{}) {
        return std::nullopt;
    }
    CountsOnly only;
    for (std::size_t k = 0; k < std::size(kCounts); ++k) {
        if (this->*kCounts[k] != 0) only.counts.emplace_back(k, this->*kCounts[k]);
    }
    only.sessionIds.assign(allSessionIds.begin(), allSessionIds.end());
    return only;
}

void PassTotals::add(const CountsOnly& chat) {
    for (const auto& [k, count] : chat.counts) this->*kCounts[k] += count;
    for (const std::string& id : chat.sessionIds) insertText(allSessionIds, id);
}

std::size_t PassTotals::heldBytes() const {
    std::size_t bytes = mapBytes(byModel) + mapBytes(byProject) + mapBytes(byDay) +
                        mapBytes(r2TemplateAttributed) + setBytes(unknownModels) +
                        setBytes(allSessionIds);
    for (auto sum : kDollarSums) bytes += (this->*sum).heldBytes();
    for (auto sum : kTokenSums) bytes += (this->*sum).heldBytes();
    for (const auto& [model, row] : byModel) bytes += row.usd.heldBytes();
    for (const auto& [project, row] : byProject) bytes += row.usd.heldBytes();
    for (const auto& [day, usd] : byDay) bytes += usd.heldBytes();
    for (const auto& [key, usd] : r2TemplateAttributed) bytes += usd.heldBytes();
    for (auto list : kCandidateLists) {
        for (const DetailCandidate& candidate : this->*list) {
            bytes += sizeof(DetailCandidate) + textBytes(candidate.text) +
                     (candidate.sessionId ? textBytes(*candidate.sessionId) : 0);
        }
    }
    for (const MediaLoopCandidate& loop : mediaLoopCandidates) {
        bytes += sizeof(loop) + textBytes(loop.sessionId) + textBytes(loop.project) +
                 textBytes(loop.firstTimestamp) + textBytes(loop.lastTimestamp);
    }
    for (const ReceiptTopSession& top : topSessions) {
        bytes += sizeof(top) + textBytes(top.sessionId) + textBytes(top.project);
    }
    bytes += turnsPerSessionCounts.capacity() * sizeof(std::int64_t);
    bytes += spentTermModels.capacity() + spentTermDays.capacity() * sizeof(std::uint16_t);
    if (minTimestamp) bytes += textBytes(*minTimestamp);
    if (maxTimestamp) bytes += textBytes(*maxTimestamp);
    return bytes;
}
void PassTotals::shrinkToFit() {
    for (auto sum : kDollarSums) (this->*sum).shrinkToFit();
    for (auto sum : kTokenSums) (this->*sum).shrinkToFit();
    for (auto& [model, row] : byModel) row.usd.shrinkToFit();
    for (auto& [project, row] : byProject) row.usd.shrinkToFit();
    for (auto& [day, usd] : byDay) usd.shrinkToFit();
    for (auto& [key, usd] : r2TemplateAttributed) usd.shrinkToFit();
    spentTermModels = shareOutTerms<std::uint8_t>(
        totalSpent, byModel, [](ModelTotals& row) -> DollarSum& { return row.usd; });
    spentTermDays = shareOutTerms<std::uint16_t>(totalSpent, byDay,
                                                 [](DollarSum& row) -> DollarSum& { return row; });
    turnsPerSessionCounts.shrink_to_fit();
    knownRates.clear();
    knownRates.shrink_to_fit();
}
void PassTotals::forgetTerms() {
    for (auto sum : kDollarSums) (this->*sum).forgetTerms();
    for (auto sum : kTokenSums) (this->*sum).forgetTerms();
    for (auto& [model, row] : byModel) row.usd.forgetTerms();
    for (auto& [project, row] : byProject) row.usd.forgetTerms();
    for (auto& [day, usd] : byDay) usd.forgetTerms();
    for (auto& [key, usd] : r2TemplateAttributed) usd.forgetTerms();
}

}  // namespace tolvin
