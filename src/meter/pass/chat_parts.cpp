// Each transcript's part of a pass's figures, made from the turns a chat's session held as its
// lines were metered.

#include <unordered_set>

#include "meter/pass/meter_engine_internal.h"

namespace tolvin::MeterEngine {
namespace {

PricedTurn pricedTurn(const HeldTurn& held, double spent, const SessionState& state) {
    return {spent,
            state.heldModels[held.model],
            {held.usage.input, held.usage.output, held.usage.cacheRead, held.usage.cacheWrite()}};
}

}  // namespace

std::vector<TranscriptPart> partsOfChat(const std::string& chat,
                                        const std::vector<std::string>& paths,
                                        const FileDigests* files, const SessionState& state,
                                        PartsGathered& gathered) {
    // The session numbers the files it could open; only those read whole make a part.
    constexpr std::size_t kNoPart = SIZE_MAX;
    std::vector<std::size_t> partOfFile;
    std::vector<TranscriptPart> parts;
    for (std::size_t k = 0; k < paths.size(); ++k) {
        if (!files[k].opened) continue;
        if (files[k].ended) {
            partOfFile.push_back(kNoPart);
            continue;
        }
        partOfFile.push_back(parts.size());
        TranscriptPart& part = parts.emplace_back();
        part.path = paths[k];
        part.chat = chat;
        part.shellUses = files[k].shellUses;
    }
    // A transcript lists each turn once, however often its lines repeat it.
    std::vector<std::unordered_set<std::uint64_t>> keysOfPart(parts.size());
    for (const HeldTurn& held : state.heldTurns) {
        const bool counted = held.turn > 0;
        const double spent = counted ? state.turn(held.turn).actualCost : 0;
        const std::size_t p = held.file < partOfFile.size() ? partOfFile[held.file] : kNoPart;
        if (p == kNoPart) {
            if (counted) gathered.noteCountedTurn(held.key, pricedTurn(held, spent, state), chat);
            continue;
        }
        if (held.key != 0 && !keysOfPart[p].insert(held.key).second) continue;
        if (!counted) {
            parts[p].turns.push_back(repeatedTurn(held.key, held.instant));
            continue;
        }
        PartTurn& turn = parts[p].turns.emplace_back(PartTurn{held.key, 0, held.instant});
        priceTurn(turn, pricedTurn(held, spent, state), parts[p]);
    }
    for (TranscriptPart& part : parts) part.hasBreakdown = true;
    return parts;
}

void shareAvoidable(std::vector<TranscriptPart>& parts, const PassTotals& finalization,
                    double chatSpentUsd, const std::string& project) {
    for (TranscriptPart& part : parts) {
        part.project = project;
        part.uncappedShare.emplace();
    }
    if (!(chatSpentUsd > 0)) return;
    const std::array<double, 7> uncapped = {
        finalization.rawW1, finalization.rawW2, finalization.rawW3, finalization.rawW4,
        finalization.rawR1, finalization.rawR2, finalization.rawR3};
    const std::array<double, 4> waste = {finalization.wasteW1, finalization.wasteW2,
                                         finalization.wasteW3, finalization.wasteW4};
    const std::array<double, 3> macFirst = {finalization.macFirstR1, finalization.macFirstR2,
                                            finalization.macFirstR3};
    for (TranscriptPart& part : parts) {
        for (std::size_t k = 0; k < waste.size(); ++k) part.wasteShare[k] = waste[k] / chatSpentUsd;
        for (std::size_t k = 0; k < macFirst.size(); ++k) {
            part.macFirstShare[k] = macFirst[k] / chatSpentUsd;
        }
        for (std::size_t k = 0; k < uncapped.size(); ++k) {
            (*part.uncappedShare)[k] = uncapped[k] / chatSpentUsd;
        }
    }
}

}  // namespace tolvin::MeterEngine
