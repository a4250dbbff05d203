/*
 * Merges the totals of single chats into those of a whole pass and tracks the earliest and latest
 * timestamps met. PassTotals::add goes through the fields by kind: counts and amounts are summed,
 * tables are merged by key, lists are appended, and a few values keep the first of equals. Because
 * of the lists and the ties, chats have to be added in the order they would have been processed in
 * for the result to come out the same. observe serves both single timestamps and the bounds of a
 * merged chat.
 */
#include "meter/global_aggregator.h"

#include <algorithm>

#include "base/saturating.h"
#include "base/text.h"

namespace tolvin {

namespace {

// The cast matters where char is signed: a byte such as 0xC3 would be negative there, and so below
// 0x80. An empty text counts as ASCII.
bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

void PassTotals::observe(std::optional<std::string_view> timestamp) {
    if (!timestamp || timestamp->empty()) return;
    // ASCII texts are in composed form already: two of them compare as bytes.
    const bool ascii = isAscii(*timestamp);
    // The flag for the kept text is stored beside it, so that text is not scanned again for every
    // timestamp. If either side is not ASCII, the full text comparison decides.
    auto compare = [&](const std::string& kept, bool keptIsAscii) {
        return ascii && keptIsAscii ? timestamp->compare(kept)
                                    : text::compareStandard(*timestamp, kept);
    };
    // The first timestamp sets both bounds. Later ones replace a bound only when strictly smaller
    // or larger, by text order and without parsing. Text and flag must change together, or a later
    // comparison could take the byte path for a text that is not ASCII.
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

void addCandidates(DetailCandidates& into, const DetailCandidates& chat) {
    for (const DetailCandidate& candidate : chat) {
        // Each candidate is tested against the list as it stands after the ones pushed before it,
        // so candidates must be offered in their original order.
        if (into.mightKeep(candidate.usd)) into.push_back(candidate);
    }
}

template <typename Value>
void addVector(std::vector<Value>& into, const std::vector<Value>& chat) {
    // The two vectors must be different objects, since inserting a vector's own range into itself
    // is undefined. PassTotals::add must therefore not be given the object it is called on.
    into.insert(into.end(), chat.begin(), chat.end());
}

}  // namespace

// A chat's kept candidates are all of its candidates that the pass's lists could show, in the
// order they came, so adding them gives the lists the chat's own candidates would have.
void PassTotals::add(const PassTotals& chat) {
    totalTurns += chat.totalTurns;
    totalSessions += chat.totalSessions;
    totalSpent += chat.totalSpent;
    // Token counts are added with saturation, so enormous values stop at the limit of the type and
    // do not overflow.
    tokensInput = addSaturating(tokensInput, chat.tokensInput);
    tokensOutput = addSaturating(tokensOutput, chat.tokensOutput);
    tokensCacheRead = addSaturating(tokensCacheRead, chat.tokensCacheRead);
    tokensCacheWrite = addSaturating(tokensCacheWrite, chat.tokensCacheWrite);
    for (const auto& [model, row] : chat.byModel) {
        ModelTotals& into = entryFor(byModel, model);
        into.turns += row.turns;
        into.usd += row.usd;
    }
    for (const auto& [project, row] : chat.byProject) {
        // Rows of the same project are summed: 1 session at 2.00 joined to 3 sessions at 5.00
        // gives 4 sessions at 7.00.
        ProjectTotals& into = byProject[project];
        into.sessions += row.sessions;
        into.usd += row.usd;
    }
    for (const auto& [day, usd] : chat.byDay) entryFor(byDay, day) += usd;

    wasteW1 += chat.wasteW1;
    wasteW2 += chat.wasteW2;
    wasteW3 += chat.wasteW3;
    wasteW4 += chat.wasteW4;
    macFirstR1 += chat.macFirstR1;
    macFirstR2 += chat.macFirstR2;
    macFirstR3 += chat.macFirstR3;
    rawW1 += chat.rawW1;
    rawW2 += chat.rawW2;
    rawW3 += chat.rawW3;
    rawW4 += chat.rawW4;
    rawR1 += chat.rawR1;
    rawR2 += chat.rawR2;
    rawR3 += chat.rawR3;
    rawW1InputUSD += chat.rawW1InputUSD;
    rawW1CacheWriteUSD += chat.rawW1CacheWriteUSD;
    carriedContextReadUSD += chat.carriedContextReadUSD;
    carriedDuplicatesReadUSD += chat.carriedDuplicatesReadUSD;
    carriedDumpsReadUSD += chat.carriedDumpsReadUSD;
    wholeSessionDownshiftUSD += chat.wholeSessionDownshiftUSD;
    dispatchDownshiftUSD += chat.dispatchDownshiftUSD;
    dispatchDownshiftUnits += chat.dispatchDownshiftUnits;
    dispatchDownshiftSpendUSD += chat.dispatchDownshiftSpendUSD;

    addCandidates(w1Candidates, chat.w1Candidates);
    addCandidates(w2Candidates, chat.w2Candidates);
    addCandidates(w3Candidates, chat.w3Candidates);
    addCandidates(w4Candidates, chat.w4Candidates);
    addCandidates(r3Candidates, chat.r3Candidates);
    // The distinct counts are added without matching any ids, so they hold only if each chat is
    // added once and no session is split over two of the totals added.
    w1SessionsDistinct += chat.w1SessionsDistinct;
    w2SessionsDistinct += chat.w2SessionsDistinct;
    w3SessionsDistinct += chat.w3SessionsDistinct;
    w4SessionsDistinct += chat.w4SessionsDistinct;
    r1SessionsDistinct += chat.r1SessionsDistinct;
    r2SessionsDistinct += chat.r2SessionsDistinct;
    r3SessionsDistinct += chat.r3SessionsDistinct;
    sessionsContextOver100k += chat.sessionsContextOver100k;
    for (const auto& [key, usd] : chat.r2TemplateAttributed) r2TemplateAttributed[key] += usd;

    // Appended whole, neither sorted nor cut here, unlike the candidate lists that pass through
    // mightKeep.
    addVector(mediaLoopCandidates, chat.mediaLoopCandidates);
    addVector(topSessions, chat.topSessions);
    for (const std::string& model : chat.unknownModels) insertText(unknownModels, model);
    skippedLines += chat.skippedLines;
    for (const std::string& id : chat.allSessionIds) insertText(allSessionIds, id);
    multiSessionIdFiles += chat.multiSessionIdFiles;
    // Keeps one value per session and does not sum them, so the spread over sessions survives the
    // merge.
    addVector(turnsPerSessionCounts, chat.turnsPerSessionCounts);
    subagentFiles += chat.subagentFiles;
    subagentTurns += chat.subagentTurns;
    linesWithoutRequestId += chat.linesWithoutRequestId;
    duplicateRequestGroupLines += chat.duplicateRequestGroupLines;
    // The first of equal bounds stays, as it does line by line.
    observe(chat.minTimestamp);
    // Each call may move either bound. In an empty pass the chat's minimum first sets both, and
    // its maximum then raises the upper one. A chat without timestamps passes nullopt, on which
    // observe returns at once.
    observe(chat.maxTimestamp);

    typedShareFloorUSD += chat.typedShareFloorUSD;
    typedShareCeilingUSD += chat.typedShareCeilingUSD;
    typedShareFloorTurns += chat.typedShareFloorTurns;
    typedShareCeilingTurns += chat.typedShareCeilingTurns;
    typedSharePasteCount += chat.typedSharePasteCount;
    typedShareSyntheticZeroedCount += chat.typedShareSyntheticZeroedCount;
    typedShareSessionsDistinct += chat.typedShareSessionsDistinct;

    switchTaxUSD += chat.switchTaxUSD;
    switchTaxEvents += chat.switchTaxEvents;
    switchTaxSessions += chat.switchTaxSessions;
    addCandidates(switchTaxCandidates, chat.switchTaxCandidates);
    switchTaxCounterfactualUSD += chat.switchTaxCounterfactualUSD;

    compactionPrimaryUSD += chat.compactionPrimaryUSD;
    compactionBoundUSD += chat.compactionBoundUSD;
    compactionCount += chat.compactionCount;
    compactionInvoluntaryCount += chat.compactionInvoluntaryCount;
    compactionVoluntaryCount += chat.compactionVoluntaryCount;
    // The first of the largest stays, as it does compaction by compaction.
    if (chat.compactionExamplePrimaryUSD > compactionExamplePrimaryUSD) {
        // The three values are replaced together so that the example's amount and token counts
        // describe the same compaction. With 0.50 kept, another 0.50 changes nothing and 0.60
        // replaces all three.
        compactionExamplePrimaryUSD = chat.compactionExamplePrimaryUSD;
        compactionExamplePreTokens = chat.compactionExamplePreTokens;
        compactionExamplePostTokens = chat.compactionExamplePostTokens;
    }
    compactionPrimaryPreLegUSD += chat.compactionPrimaryPreLegUSD;
    compactionBoundPreLegUSD += chat.compactionBoundPreLegUSD;
    compactionOutputLegUSD += chat.compactionOutputLegUSD;
    addCandidates(compactionCandidates, chat.compactionCandidates);
    compactionSessionsDistinct += chat.compactionSessionsDistinct;

    // Folders and files stay separate tallies: discovery raises the first, processFile the second.
    unreadable.folders += chat.unreadable.folders;
    unreadable.files += chat.unreadable.files;
}

}  // namespace tolvin
