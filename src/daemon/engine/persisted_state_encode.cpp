#include "base/time/iso8601.h"
#include "base/text/raw_name_text.h"
#include "daemon/engine/persisted_state_codec.h"
#include "daemon/engine/persisted_window_scans.h"
#include "daemon/engine/scratch_keys.h"

namespace tolvin::PersistedStateCodec {
namespace {

namespace K = ScratchKeys;
using json::Json;

void putInstant(Json& object, const char* key, const std::optional<double>& unixSeconds) {
    if (unixSeconds) object[key] = iso8601::toReferenceSeconds(*unixSeconds);
}

Json setupTaxJson(const SetupTaxCapture& capture) {
    Json out = Json::object();
    json::putIfPresent(out, K::requestId, capture.requestId);
    out[K::input] = capture.input;
    out[K::output] = capture.output;
    out[K::cacheRead] = capture.cacheRead;
    out[K::cache5m] = capture.cache5m;
    out[K::cache1h] = capture.cache1h;
    out[K::model] = capture.model;
    return out;
}

Json sessionJson(const SessionLiveState& s) {
    Json out = Json::object();
    out[K::project] = s.project;
    out[K::projectDirPath] = RawNameText::toStored(s.projectDirPath);
    putInstant(out, K::lastActivity, s.lastActivity);
    out[K::lastModel] = s.lastModel;
    out[K::lastContextTokens] = s.lastContextTokens;
    putInstant(out, K::contextTurnAt, s.contextTurnAt);
    putInstant(out, K::lastCacheWriteAt, s.lastCacheWriteAt);
    out[K::lastCacheWriteWasEphemeral1h] = s.lastCacheWriteWasEphemeral1h;
    putInstant(out, K::setupTaxAt, s.setupTaxAt);
    if (s.setupTax) out[K::setupTax] = setupTaxJson(*s.setupTax);
    json::putIfPresent(out, K::customTitle, s.customTitle);
    json::putIfPresent(out, K::aiTitle, s.aiTitle);
    json::putIfPresent(out, K::firstUserMessage, s.firstUserMessage);
    return out;
}

Json mediaJson(const FileMediaState& m) {
    Json out = Json::object();
    out[K::sessionId] = RawNameText::toStored(m.sessionId);
    out[K::pendingImageTokens] = m.pendingImageTokens;
    out[K::pendingImageCount] = m.pendingImageCount;
    out[K::runImageCount] = m.runImageCount;
    out[K::runUsdSoFar] = m.runUsdSoFar;
    out[K::runTokensSoFar] = m.runTokensSoFar;
    putInstant(out, K::runLastImageAt, m.runLastImageAt);
    out[K::nonImageStreak] = m.nonImageStreak;
    json::putIfPresent(out, K::openRequestId, m.openRequestId);
    out[K::openCostUSD] = m.openCostUSD;
    out[K::openContextTokens] = m.openContextTokens;
    out[K::openOutputTokens] = m.openOutputTokens;
    json::putIfPresent(out, K::openFamily, m.openFamily);
    out[K::openCountsForToday] = m.openCountsForToday;
    out[K::openIsStub] = m.openIsStub;
    out[K::openTurnCounted] = m.openTurnCounted;
    out[K::openIsDuplicate] = m.openIsDuplicate;
    return out;
}

Json burnJson(const BurnEvent& burn) {
    Json out = Json::object();
    out[K::timestamp] = iso8601::toReferenceSeconds(burn.timestamp);
    out[K::costUSD] = burn.costUSD;
    out[K::isFableFamily] = burn.isFableFamily;
    out[K::tokens] = burn.tokens;
    return out;
}

Json shapeJson(const WindowScan::ShapeFacts& facts) {
    Json out = Json::object();
    if (facts.wall)
        out[K::wall] = Json{{K::valueUSD, facts.wall->valueUSD}, {K::tokens, facts.wall->tokens}};
    putInstant(out, K::latestResetInstant, facts.latestResetInstant);
    json::putIfPresent(out, K::latestResetPhrase, facts.latestResetPhrase);
    return out;
}

Json equalityJson(const FeedDiagnosticsEquality& check) {
    Json out = Json::object();
    out[K::matches] = check.matches;
    out[K::diffUsd] = check.diffUsd;
    out[K::checkedAt] = check.checkedAt;
    json::putIfPresent(out, K::accumulatorSpentUsd, check.accumulatorSpentUsd);
    json::putIfPresent(out, K::accumulatorTurns, check.accumulatorTurns);
    return out;
}

Json keptOdometerJson(const KeptOdometer& kept) {
    Json out = Json::object();
    out[K::lifetimeReceipt] = tolvin::toJson(kept.lifetimeReceipt);
    out[K::todayWindowedReceipt] = tolvin::toJson(kept.todayWindowedReceipt);
    if (kept.windowedTokensByFamily) {
        Json families = Json::object();
        for (const auto& [family, tokens] : *kept.windowedTokensByFamily) families[family] = tokens;
        out[K::windowedTokensByFamily] = std::move(families);
    }
    if (kept.equality) out[K::equality] = equalityJson(*kept.equality);
    out[K::dayStart] = iso8601::toReferenceSeconds(kept.dayStart);
    out[K::timeZoneId] = kept.timeZoneId;
    out[K::pricingFingerprint] = kept.pricingFingerprint;
    return out;
}

// Keys are transcript paths and chat ids: file-system names, kept exactly (see RawNameText).
template <typename Map, typename Convert>
Json objectOf(const Map& map, Convert convert) {
    Json out = Json::object();
    for (const auto& [key, value] : map) out[RawNameText::toStored(key)] = convert(value);
    return out;
}

}  // namespace

Json toJson(const PersistedState& state) {
    const auto same = [](const auto& value) { return value; };
    Json out = Json::object();
    out[K::stateVersion] = state.stateVersion;
    out[K::root] = RawNameText::toStored(state.root);
    out[K::fileOffsets] = objectOf(state.fileOffsets, same);
    out[K::fileMediaState] = objectOf(state.fileMediaState, mediaJson);
    out[K::sessionState] = objectOf(state.sessionState, sessionJson);
    json::putIfPresent(out, K::quotaLastEventAt, state.quotaLastEventAt);
    json::putIfPresent(out, K::quotaResetsNote, state.quotaResetsNote);
    out[K::newLinesSeen] = state.newLinesSeen;
    out[K::newLinesSkipped] = state.newLinesSkipped;
    putInstant(out, K::todayBoundary, state.todayBoundary);
    out[K::todaySpentUSD] = state.todaySpentUSD;
    out[K::todayTurns] = state.todayTurns;
    out[K::todayTokensByFamily] = objectOf(state.todayTokensByFamily, same);
    Json burns = Json::array();
    for (const BurnEvent& burn : state.recentBurns) burns.push_back(burnJson(burn));
    out[K::recentBurns] = std::move(burns);
    if (state.cachedWalls) {
        out[K::cachedWalls] = Json{{K::session, shapeJson(state.cachedWalls->session)},
                                   {K::week, shapeJson(state.cachedWalls->week)},
                                   {K::weekTopModel, shapeJson(state.cachedWalls->weekTopModel)}};
    }
    out[K::subagentLastModel] = objectOf(state.subagentLastModel, same);
    Json ids = Json::array();
    state.seenRequestIds.forEach([&ids](std::string_view id) { ids.emplace_back(id); });
    out[K::seenRequestIds] = std::move(ids);
    out[K::fileHeads] = objectOf(state.fileHeads, [](const TranscriptHead& head) {
        return Json{{K::bytes, head.bytes}, {K::fingerprint, head.fingerprint}};
    });
    if (!state.windowScans.empty())
        out[K::windowScans] = PersistedWindowScans::toJson(state.windowScans);
    if (state.keptOdometer) out[K::keptOdometer] = keptOdometerJson(*state.keptOdometer);
    return out;
}

std::string encode(const PersistedState& state) {
    return json::encode(toJson(state), false);
}

}  // namespace tolvin::PersistedStateCodec
