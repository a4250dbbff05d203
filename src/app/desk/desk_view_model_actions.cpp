// The view model's closeout actions: preparing a chat on this computer, finishing it with a
// cloud model, the on-device availability check and the offer estimates taken with a finish.

#include <exception>

#include "app/desk/desk_offer_estimate.h"
#include "app/desk/desk_session_locator.h"
#include "app/desk/desk_view_model.h"

namespace tolvin::desk {

std::optional<std::string> DeskViewModel::transcriptPathFor(const std::string& sessionId) const {
    return DeskSessionLocator::transcriptPath(sessionId, d_.transcriptRoot, *d_.fm);
}

std::optional<DeskViewModel::Located> DeskViewModel::locate(const std::string& sessionId) const {
    auto found = DeskSessionLocator::locate(sessionId, d_.transcriptRoot, *d_.fm);
    if (!found) return std::nullopt;
    return Located{std::move(found->transcriptPath), std::move(found->repoRoot)};
}

std::optional<double> DeskViewModel::offerEstimateUSD(const std::string& sessionId) const {
    const auto found = locate(sessionId);
    if (!found) return std::nullopt;
    return DeskOfferEstimate::usd(sessionId, found->transcriptPath, d_.storeBase, currentPin(),
                                  *d_.fm);
}

std::optional<std::int64_t> DeskViewModel::offerEstimateTokens(const std::string& sessionId) const {
    const auto found = locate(sessionId);
    if (!found) return std::nullopt;
    return DeskOfferTokenEstimate::meanTokens(sessionId, found->transcriptPath, d_.storeBase,
                                              currentPin(), *d_.fm);
}

std::optional<CloseoutOfferEstimate::EstimateProvenance> DeskViewModel::offerEstimateProvenance(
    const std::string& sessionId) const {
    const auto found = locate(sessionId);
    if (!found) return std::nullopt;
    const auto estimate = DeskOfferEstimate::estimate(sessionId, found->transcriptPath,
                                                      d_.storeBase, currentPin(), *d_.fm);
    if (!estimate) return std::nullopt;
    return estimate->provenance;
}

void DeskViewModel::prepareNow(const std::string& sessionId, PrepareDone done) {
    auto finish = [done](std::optional<CloseoutPrimer::Outcome> outcome) {
        if (done) done(std::move(outcome));
    };
    if (preparingSessionIds_.contains(sessionId)) return finish(std::nullopt);
    const auto found = locate(sessionId);
    if (!found) {
        prepareFailedSessionIds_.insert(sessionId);
        primerOutcomes_.erase(sessionId);
        publish();
        return finish(std::nullopt);
    }
    preparingSessionIds_.insert(sessionId);
    prepareFailedSessionIds_.erase(sessionId);
    primerOutcomes_.erase(sessionId);
    publish();

    // The worker holds the seam and copies of the texts, never the view model.
    d_.background([primer = d_.primer, mainThread = d_.mainThread,
                   alive = std::weak_ptr<bool>(alive_), self = this, sessionId,
                   transcriptPath = found->transcriptPath, finish] {
        std::optional<CloseoutPrimer::Outcome> outcome;
        try {
            outcome = primer->prepareNow(sessionId, transcriptPath);
        } catch (...) {
            // Dropped: the chat shows that its preparation couldn't start.
        }
        mainThread([alive, self, sessionId, outcome, finish] {
            const auto living = alive.lock();
            if (!living || !*living) return;
            if (outcome) {
                self->primerOutcomes_.insert_or_assign(sessionId, *outcome);
            } else {
                self->prepareFailedSessionIds_.insert(sessionId);
            }
            self->preparingSessionIds_.erase(sessionId);
            self->publish();
            finish(outcome);
        });
    });
}

void DeskViewModel::finishNowWithHaiku(const std::string& sessionId, FinishDone done) {
    auto finish = [done](std::optional<CloseoutValve::Outcome> outcome) {
        if (done) done(std::move(outcome));
    };
    if (dispatchingSessionIds_.contains(sessionId)) return finish(std::nullopt);
    // Another Tolvin on the same data folder runs a finish of this chat, or one an earlier life
    // of this one left still runs: one paid run is enough.
    if (finishingElsewhereModelName(sessionId)) return finish(std::nullopt);
    const auto pin = currentPin();
    const auto name = modelName(pin);
    if (!name) return finish(std::nullopt);  // the settings keep chats on this computer
    dispatchingSessionIds_.insert(sessionId);
    dispatchingModelName_.insert_or_assign(sessionId, *name);
    const auto found = locate(sessionId);
    if (!found) {
        dispatchingSessionIds_.erase(sessionId);
        dispatchingModelName_.erase(sessionId);
        publish();
        return finish(std::nullopt);
    }
    publish();
    // The offer as it stood when the user clicked.
    const auto estimateUSD = offerEstimateUSD(sessionId);
    const auto estimateTokens = offerEstimateTokens(sessionId);
    std::optional<double> counterfactual;
    for (const DeskRow& row : rows()) {
        if (row.sessionId != sessionId) continue;
        if (row.temperature == "cold") counterfactual = row.rewarmUSD - row.freshUSD;
        break;
    }

    d_.background([valve = d_.valve, mainThread = d_.mainThread,
                   alive = std::weak_ptr<bool>(alive_), self = this, sessionId, located = *found,
                   pin, counterfactual, estimateUSD, estimateTokens, finish] {
        std::optional<CloseoutValve::Outcome> outcome;
        try {
            outcome = valve->trigger(sessionId, located.transcriptPath, located.repoRoot, pin,
                                     counterfactual);
        } catch (...) {
            // Out of memory or a broken promise of the seam: ends like a finish that answered
            // nothing, rather than leaving the chat finishing forever or ending the process.
        }
        mainThread([alive, self, sessionId, outcome, estimateUSD, estimateTokens, finish] {
            const auto living = alive.lock();
            if (!living || !*living) return;
            self->storeFinish(sessionId, outcome, estimateUSD, estimateTokens);
            finish(outcome);
        });
    });
}

void DeskViewModel::noteFinishRecordedAway(const std::string& sessionId,
                                           const CloseoutValve::Outcome& outcome) {
    if (dispatchingSessionIds_.contains(sessionId)) return;
    storeFinish(sessionId, outcome, std::nullopt, std::nullopt);
}

void DeskViewModel::storeFinish(const std::string& sessionId,
                                const std::optional<CloseoutValve::Outcome>& outcome,
                                std::optional<double> estimateUSD,
                                std::optional<std::int64_t> estimateTokens) {
    if (outcome) {
        lastValveOutcome_.insert_or_assign(sessionId, *outcome);
        if (estimateUSD) {
            lastValveOfferEstimateUSD_.insert_or_assign(sessionId, *estimateUSD);
        } else {
            lastValveOfferEstimateUSD_.erase(sessionId);
        }
        if (estimateTokens) {
            lastValveOfferEstimateTokens_.insert_or_assign(sessionId, *estimateTokens);
        } else {
            lastValveOfferEstimateTokens_.erase(sessionId);
        }
        // The readiness the finish reported, in the feed's form: none reads as absent.
        std::optional<FeedPromptState> wire;
        if (outcome->promptState) wire = outcome->promptState->wireValue();
        outcomePromptBaseline_.insert_or_assign(sessionId, DeskPromptDisplay::fromWire(wire));
    }
    dispatchingSessionIds_.erase(sessionId);
    dispatchingModelName_.erase(sessionId);
    publish();
}

void DeskViewModel::ensureTier1AvailabilityChecked() {
    if (tier1AvailabilityResolved_) return;
    // Set before the check runs, so that asks meanwhile return at once.
    tier1AvailabilityResolved_ = true;
    d_.background([provider = d_.tier1AvailabilityProvider, mainThread = d_.mainThread,
                   alive = std::weak_ptr<bool>(alive_), self = this] {
        bool available = false;
        try {
            available = provider && provider();
        } catch (...) {
            available = false;
        }
        mainThread([alive, self, available] {
            const auto living = alive.lock();
            if (!living || !*living) return;
            // A check from an earlier showing may still end after a later one; the last wins.
            self->tier1Availability_ =
                available ? DeskTier1Availability::available : DeskTier1Availability::unavailable;
            self->publish();
        });
    });
}

void DeskViewModel::noteDeskWindowShown() {
    tier1AvailabilityResolved_ = false;
    tier1Availability_ = DeskTier1Availability::unresolved;
    publish();
    ensureTier1AvailabilityChecked();
}

}  // namespace tolvin::desk
