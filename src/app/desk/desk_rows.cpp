/*
 * Turns the feed into the desk's rows and answers the questions the list asks about them.
 * DeskRows::build makes the rows, with the light already worked out from the session; sorting, the
 * worker fold and the hidden group's alert then work on those rows alone. Rules that depend on
 * time parse the row's activity text at each call and compare it with the caller's now, so their
 * answers change as time passes without a rebuild.
 */
#include "app/desk/desk_rows.h"

#include <algorithm>

#include "base/time/iso8601.h"
#include "base/text/text_collation.h"

namespace tolvin::desk {

namespace DeskRows {

namespace {

DeskRow rowFor(const FeedSession& session, const NamesStore::Names& names) {
    DeskRow row;
    row.sessionId = session.sessionId;
    row.project = session.project;
    auto entry = names.find(session.sessionId);
    // An empty title counts as no name, and its source is dropped with it, so displayName falls
    // back to the project.
    if (entry != names.end() && !entry->second.title.empty()) {
        row.name = entry->second.title;
        row.nameSource = entry->second.source;
    }
    row.light = DeskRowLightDerivation::light(session);
    row.contextTokens = session.contextTokens;
    row.temperature = session.temperature;
    row.lastActivity = session.lastActivity;
    row.rewarmUSD = session.rewarmUsd;
    row.freshUSD = session.freshUsd;
    row.promptState = DeskPromptDisplay::fromWire(session.promptState);
    row.nudge = DeskNudgeDisplay::fromWire(session.nudgeState);
    return row;
}

}  // namespace

std::vector<DeskRow> build(const std::optional<Feed>& feed, const NamesStore::Names& names) {
    if (!feed) return {};
    const auto& sessions = feed->sessionsAll.empty() ? feed->sessions : feed->sessionsAll;
    std::vector<DeskRow> rows;
    rows.reserve(sessions.size());
    for (const FeedSession& session : sessions) rows.push_back(rowFor(session, names));
    return rows;
}

std::vector<DeskRow> sorted(std::vector<DeskRow> rows, DeskSortOption option) {
    switch (option) {
        case DeskSortOption::recency:
            // The rows are left as given, so recency is right only for rows still in the order
            // build returned, not for the result of another sort.
            break;
        case DeskSortOption::resumeCost:
            std::stable_sort(rows.begin(), rows.end(), [](const DeskRow& a, const DeskRow& b) {
                if (a.rewarmUSD != b.rewarmUSD) return a.rewarmUSD > b.rewarmUSD;
                // Rows of equal cost keep the same order from one feed to the next, even if the
                // feed lists them differently.
                return a.sessionId < b.sessionId;
            });
            break;
        case DeskSortOption::name:
            std::stable_sort(rows.begin(), rows.end(), [](const DeskRow& a, const DeskRow& b) {
                int order = text::compareLocalizedCaseInsensitive(a.displayName(), b.displayName());
                if (order != 0) return order < 0;
                return a.sessionId < b.sessionId;
            });
            break;
    }
    return rows;
}

}  // namespace DeskRows

// The act tests come before watch: a cold chat of 125000 tokens that costs 0.10 fresh and 0.40 to
// re-warm is act, while the same chat warm is watch. Equal costs do not count as cheaper.
DeskRowLight DeskRowLightDerivation::light(const FeedSession& session) {
    if (session.contextTokens >= actCliffTokens) return DeskRowLight::act;
    if (session.temperature == "cold" && session.freshUsd < session.rewarmUsd) {
        return DeskRowLight::act;
    }
    if (session.contextTokens >= watchMinTokens) return DeskRowLight::watch;
    return DeskRowLight::quiet;
}

namespace DeskRowAccent {

bool isCompoundRed(std::int64_t resumeTokens, std::string_view lastActivityISO,
                   const DeskPromptDisplay& promptState, double now) {
    // The cheap tests run first, so the time is parsed only for heavy chats that are ready.
    if (resumeTokens < actConstantTokens) return false;
    if (promptState.kind != DeskPromptDisplay::Kind::ready) return false;
    auto last = iso8601::parse(lastActivityISO);
    if (!last) return false;
    // Exactly 86400 seconds still counts as recent, and so does a time ahead of now, whose
    // difference is negative.
    return now - *last <= recentActivityWindowSeconds;
}

// An unreadable time is not dormant, so such a row keeps full opacity.
bool isDormant(std::string_view lastActivityISO, double now) {
    auto last = iso8601::parse(lastActivityISO);
    return last && now - *last >= dormancyWindowSeconds;
}

double rowOpacity(std::string_view lastActivityISO, double now) {
    return isDormant(lastActivityISO, now) ? dormantOpacity : 1.0;
}

}  // namespace DeskRowAccent

namespace DeskWorkerFold {

bool isWorkerSession(const DeskRow& row) {
    // A chat without a name has no source either, so it stays in the main list even with zero
    // tokens.
    return row.nameSource && *row.nameSource == NamesStore::cwdNameSource && row.contextTokens == 0;
}

// Each row goes to exactly one list, and both lists keep the order of the input.
Split split(const std::vector<DeskRow>& rows) {
    Split result;
    for (const DeskRow& row : rows) {
        (isWorkerSession(row) ? result.worker : result.main).push_back(row);
    }
    return result;
}

}  // namespace DeskWorkerFold

bool DeskHiddenGroup::hasCompoundRedAlert(const std::vector<DeskRow>& hiddenRows, double now) {
    return std::any_of(hiddenRows.begin(), hiddenRows.end(), [now](const DeskRow& row) {
        return DeskRowAccent::isCompoundRed(row.contextTokens, row.lastActivity, row.promptState,
                                            now);
    });
}

// Each ceiling belongs to the band above it: 131999 is cheap, 132000 typical, 639000 heavy.
DeskResumeFigureBrightness::Band DeskResumeFigureBrightness::band(std::int64_t tokens) {
    if (tokens < typicalCeilingTokens) return Band::cheap;
    if (tokens < heavyCeilingTokens) return Band::typical;
    return Band::heavy;
}

}  // namespace tolvin::desk
