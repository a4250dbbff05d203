/*
 * Turns a PersistedState into the scratch file's JSON text. writeState sets out the top level and
 * passes nested values to small writers, which all append to one json::Writer, so the order of the
 * calls is the order of the text. Both encode overloads go through it: one returns the text, the
 * other hands it to a sink in pieces. What is left out when empty, and what is written regardless,
 * follows what the decoder requires.
 */
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/json/json_writer.h"
#include "base/time/iso8601.h"
#include "daemon/engine/persisted_state_codec.h"
#include "daemon/engine/persisted_window_scans.h"
#include "daemon/engine/scratch_keys.h"
#include "daemon/engine/stored_name_order.h"
#include "meter/parts/figure_parts_codec.h"

namespace tolvin::PersistedStateCodec {
namespace {

// The text is written straight from the state, members in the sorted order of their names
// (which the document form always had): each writer below lists its members alphabetically.

namespace K = ScratchKeys;
using json::Writer;

// Converts Unix seconds to seconds since 2001, which began at Unix 978307200: 978307260 is written
// as 60. An empty instant leaves its key out, and the decoder's optionalInstant reads that back as
// empty.
void putInstant(Writer& out, const char* key, const std::optional<double>& unixSeconds) {
    if (unixSeconds) out.member(key, iso8601::toReferenceSeconds(*unixSeconds));
}

// Keys are transcript paths and chat ids: file-system names, kept exactly (see RawNameText).
template <typename Map, typename Write>
void writeObjectOf(Writer& out, const Map& map, Write write) {
    // An empty map still becomes {}, since the decoder refuses a file that lacks fileOffsets,
    // sessionState or another of its required maps.
    out.beginObject();
    // An unordered_map has no dependable order of its own, so the order of the text comes from
    // this view.
    for (const auto& [name, value] : inStoredNameOrder(map)) {
        out.key(name);
        write(out, *value);
    }
    out.endObject();
}

// Lets writeObjectOf serve maps whose values are already plain JSON values, such as offsets, token
// counts and model names.
void writeSame(Writer& out, const auto& value) { out.value(value); }

void writeSetupTax(Writer& out, const SetupTaxCapture& capture) {
    out.beginObject();
    out.member(K::cache1h, capture.cache1h);
    out.member(K::cache5m, capture.cache5m);
    out.member(K::cacheRead, capture.cacheRead);
    out.member(K::input, capture.input);
    out.member(K::model, capture.model);
    out.member(K::output, capture.output);
    // The one field here that may be missing; the decoder requires the others whenever a capture
    // is present.
    out.memberIfPresent(K::requestId, capture.requestId);
    out.endObject();
}

void writeSession(Writer& out, const SessionLiveState& s) {
    out.beginObject();
    out.memberIfPresent(K::aiTitle, s.aiTitle);
    putInstant(out, K::contextTurnAt, s.contextTurnAt);
    out.memberIfPresent(K::customTitle, s.customTitle);
    out.memberIfPresent(K::firstCommand, s.firstCommand);
    out.memberIfPresent(K::firstUserMessage, s.firstUserMessage);
    putInstant(out, K::lastActivity, s.lastActivity);
    putInstant(out, K::lastCacheWriteAt, s.lastCacheWriteAt);
    out.member(K::lastCacheWriteWasEphemeral1h, s.lastCacheWriteWasEphemeral1h);
    out.member(K::lastContextTokens, s.lastContextTokens);
    out.member(K::lastModel, s.lastModel);
    out.member(K::project, s.project);
    // A directory path is a file-system name too, so it takes the stored form that sessionOf
    // undoes with fromStored.
    out.member(K::projectDirPath, RawNameText::toStored(s.projectDirPath));
    // Key and value are written under one condition, as a key without a value would not be valid
    // JSON.
    if (s.setupTax) {
        out.key(K::setupTax);
        writeSetupTax(out, *s.setupTax);
    }
    putInstant(out, K::setupTaxAt, s.setupTaxAt);
    out.endObject();
}

// The marks held in m.requests are written flat among the other fields, and mediaOf puts them back
// in their nested place.
void writeMedia(Writer& out, const FileMediaState& m) {
    out.beginObject();
    putInstant(out, K::lastRequestAt, m.requests.lastRequestAt);
    putInstant(out, K::messageRequestAt, m.requests.messageRequestAt);
    // An empty id is left out, and mediaOf reads a missing one as empty, so the two agree.
    if (!m.requests.messageRequestId.empty()) {
        out.member(K::messageRequestId, m.requests.messageRequestId);
    }
    out.member(K::nonImageStreak, m.nonImageStreak);
    out.member(K::openContextTokens, m.openContextTokens);
    out.member(K::openCostUSD, m.openCostUSD);
    out.member(K::openCountsForToday, m.openCountsForToday);
    out.memberIfPresent(K::openFamily, m.openFamily);
    out.member(K::openIsDuplicate, m.openIsDuplicate);
    out.member(K::openIsStub, m.openIsStub);
    out.member(K::openOutputTokens, m.openOutputTokens);
    out.memberIfPresent(K::openRequestId, m.openRequestId);
    out.member(K::openTurnCounted, m.openTurnCounted);
    out.member(K::pendingImageCount, m.pendingImageCount);
    out.member(K::pendingImageTokens, m.pendingImageTokens);
    out.member(K::runImageCount, m.runImageCount);
    putInstant(out, K::runLastImageAt, m.runLastImageAt);
    out.member(K::runTokensSoFar, m.runTokensSoFar);
    out.member(K::runUsdSoFar, m.runUsdSoFar);
    out.member(K::sessionId, RawNameText::toStored(m.sessionId));
    out.endObject();
}

void writeBurn(Writer& out, const BurnEvent& burn) {
    out.beginObject();
    out.member(K::costUSD, burn.costUSD);
    out.member(K::isFableFamily, burn.isFableFamily);
    // The timestamp is not optional in a burn and the decoder requires it, hence a plain member
    // here instead of putInstant.
    out.member(K::timestamp, iso8601::toReferenceSeconds(burn.timestamp));
    out.member(K::tokens, burn.tokens);
    out.endObject();
}

void writeShape(Writer& out, const WindowScan::ShapeFacts& facts) {
    out.beginObject();
    putInstant(out, K::latestResetInstant, facts.latestResetInstant);
    out.memberIfPresent(K::latestResetPhrase, facts.latestResetPhrase);
    // The wall's two numbers go together or not at all: shapeOf requires both once the object is
    // there.
    if (facts.wall) {
        out.key(K::wall);
        out.beginObject();
        out.member(K::tokens, facts.wall->tokens);
        out.member(K::valueUSD, facts.wall->valueUSD);
        out.endObject();
    }
    out.endObject();
}

// All three shapes are written even when they hold no facts, as {}, because wallsOf requires each
// object.
void writeWalls(Writer& out, const WindowScan::Walls& walls) {
    out.beginObject();
    out.key(K::session);
    writeShape(out, walls.session);
    out.key(K::week);
    writeShape(out, walls.week);
    out.key(K::weekTopModel);
    writeShape(out, walls.weekTopModel);
    out.endObject();
}

void writeEquality(Writer& out, const FeedDiagnosticsEquality& check) {
    out.beginObject();
    // An absent accumulator figure is left out instead of written as 0, so that a real zero stays
    // distinct from no figure.
    out.memberIfPresent(K::accumulatorSpentUsd, check.accumulatorSpentUsd);
    out.memberIfPresent(K::accumulatorTurns, check.accumulatorTurns);
    out.member(K::checkedAt, check.checkedAt);
    out.member(K::diffUsd, check.diffUsd);
    out.member(K::matches, check.matches);
    out.endObject();
}

void writeKeptOdometer(Writer& out, const KeptOdometer& kept) {
    out.beginObject();
    out.member(K::dayStart, iso8601::toReferenceSeconds(kept.dayStart));
    if (kept.equality) {
        out.key(K::equality);
        writeEquality(out, *kept.equality);
    }
    // The parts keep their own document form, the one written beside receipt.json.
    if (kept.lifetimeParts) {
        out.key(K::lifetimeParts);
        FigurePartsCodec::write(out, *kept.lifetimeParts);
    }
    // The receipts are small beside the rest, and keep their own document form.
    out.key(K::lifetimeReceipt);
    // encodedValue takes text that is already JSON, here one whole receipt. The tolvin:: names the
    // receipt's toJson, not the one in this namespace that takes a PersistedState.
    out.encodedValue(json::encode(tolvin::toJson(kept.lifetimeReceipt), false));
    out.member(K::pricingFingerprint, kept.pricingFingerprint);
    if (!kept.programVersion.empty()) out.member(K::programVersion, kept.programVersion);
    out.member(K::timeZoneId, kept.timeZoneId);
    out.key(K::todayWindowedReceipt);
    out.encodedValue(json::encode(tolvin::toJson(kept.todayWindowedReceipt), false));
    // No map and an empty map differ: the first leaves the key out, the second writes {}, and the
    // decoder restores each as it was.
    if (kept.windowedTokensByFamily) {
        out.key(K::windowedTokensByFamily);
        out.beginObject();  // a std::map: already in the document's order
        for (const auto& [family, tokens] : *kept.windowedTokensByFamily)
            out.member(family, tokens);
        out.endObject();
    }
    out.endObject();
}

// headOf refuses the whole file when bytes is below 1 or above TranscriptHead::kMaxBytes, so a
// head outside that range must not get into the state.
void writeHead(Writer& out, const TranscriptHead& head) {
    out.beginObject();
    out.member(K::bytes, head.bytes);
    out.member(K::fingerprint, head.fingerprint);
    out.endObject();
}

// Ids go out in the set's own order, which does not matter to the decoder as it inserts them one
// by one. An empty set still writes [], since a missing key is a DecodeError.
void writeRequestIds(Writer& out, const ArenaTextSet& ids) {
    out.beginArray();
    ids.forEach([&out](std::string_view id) { out.value(id); });
    out.endArray();
}

// Each refusal under its limit's name; the engine keeps them in that order.
void writeRefusals(Writer& out, const StandingRefusals::Latest& refusals) {
    // Without refusals the key is left out too, and the state reads back with none, just as from
    // an older file.
    if (refusals.empty()) return;
    out.key(K::limitRefusals);
    out.beginObject();
    for (const LimitsReached::Refusal& refusal : refusals) {
        out.key(refusal.limit);
        out.beginObject();
        // The decoder requires both instants of every refusal it finds.
        putInstant(out, K::refusedAt, refusal.refusedAt);
        putInstant(out, K::resetsAt, refusal.resetsAt);
        out.endObject();
    }
    out.endObject();
}

// The keys are model families, which a std::map keeps in byte order.
void writeAnswers(Writer& out, const StandingRefusals::AnswersByFamily& answers) {
    if (answers.empty()) return;
    out.key(K::serviceAnswerAt);
    out.beginObject();
    for (const auto& [family, at] : answers) {
        out.key(family);
        out.value(iso8601::toReferenceSeconds(at));
    }
    out.endObject();
}

void writeHeldWithoutOffsets(Writer& out, const std::set<std::string>& paths) {
    if (paths.empty()) return;
    std::vector<std::string> stored;
    stored.reserve(paths.size());
    for (const std::string& path : paths) stored.push_back(RawNameText::toStored(path));
    // Sorted after the conversion, because the set is in the order of the raw paths and the text
    // wants that of the stored ones.
    std::sort(stored.begin(), stored.end());
    out.key(K::todayHeldWithoutOffsets);
    out.beginArray();
    for (const std::string& path : stored) out.value(path);
    out.endArray();
}

// A new field belongs at its key's sorted place. The decoder must read it as optional if files
// saved earlier are still to load. writeRefusals, writeAnswers and writeHeldWithoutOffsets write
// their own keys, while the other writers need out.key just before them.
void writeState(Writer& out, const PersistedState& state, const SavedAs& as) {
    out.beginObject();
    if (state.cachedWalls) {
        out.key(K::cachedWalls);
        writeWalls(out, *state.cachedWalls);
    }
    out.key(K::fileHeads);
    writeObjectOf(out, state.fileHeads, writeHead);
    out.key(K::fileMediaState);
    writeObjectOf(out, state.fileMediaState, writeMedia);
    out.key(K::fileOffsets);
    writeObjectOf(out, state.fileOffsets, writeSame<std::int64_t>);
    // The odometer, like the root and version below, comes from `as`; taking it from the state
    // would undo the replacement a save asks for.
    if (as.keptOdometer) {
        out.key(K::keptOdometer);
        writeKeptOdometer(out, *as.keptOdometer);
    }
    writeRefusals(out, state.limitRefusals);
    out.member(K::newLinesSeen, state.newLinesSeen);
    out.member(K::newLinesSkipped, state.newLinesSkipped);
    out.memberIfPresent(K::quotaLastEventAt, state.quotaLastEventAt);
    out.memberIfPresent(K::quotaLimitType, state.quotaLimitType);
    putInstant(out, K::quotaResetsAt, state.quotaResetsAt);
    out.memberIfPresent(K::quotaResetsNote, state.quotaResetsNote);
    out.key(K::recentBurns);
    out.beginArray();
    // Burns keep the vector's order, and decoding appends them in that same order.
    for (const BurnEvent& burn : state.recentBurns) writeBurn(out, burn);
    out.endArray();
    out.member(K::root, RawNameText::toStored(as.root));
    out.key(K::seenRequestIds);
    writeRequestIds(out, state.seenRequestIds);
    writeAnswers(out, state.serviceAnswerAt);
    out.key(K::sessionState);
    writeObjectOf(out, state.sessionState, writeSession);
    out.member(K::stateVersion, as.stateVersion);
    out.key(K::subagentLastModel);
    writeObjectOf(out, state.subagentLastModel, writeSame<std::string>);
    putInstant(out, K::todayBoundary, state.todayBoundary);
    writeHeldWithoutOffsets(out, state.todayHeldWithoutOffsets);
    out.member(K::todaySpentUSD, state.todaySpentUSD);
    out.key(K::todayTokensByFamily);
    writeObjectOf(out, state.todayTokensByFamily, writeSame<std::int64_t>);
    out.member(K::todayTurns, state.todayTurns);
    if (!state.windowScans.empty()) {
        out.key(K::windowScans);
        PersistedWindowScans::write(out, state.windowScans);
    }
    out.endObject();
}

}  // namespace

std::string encode(const PersistedState& state) {
    Writer out;
    // SavedAs only refers to the state's root and odometer, which outlive this call.
    writeState(out, state, {state.stateVersion, state.root, state.keptOdometer});
    return out.take();
}

// Pieces may already have reached the sink when a non-finite number throws, so whoever owns the
// sink must be able to drop a partial text.
void encode(const PersistedState& state, const SavedAs& as, const json::Writer::Sink& sink) {
    Writer out(sink);
    writeState(out, state, as);
    out.finish();
}

// Parses the encoded text instead of building a document separately, so the two forms cannot drift
// apart.
json::Json toJson(const PersistedState& state) {
    return json::parse(encode(state));
}

}  // namespace tolvin::PersistedStateCodec
