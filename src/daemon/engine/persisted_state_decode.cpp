#include <algorithm>

#include "base/json/json_streamed_parts.h"
#include "base/time/iso8601.h"
#include "base/text/raw_name_text.h"
#include "daemon/engine/persisted_state_codec.h"
#include "daemon/engine/persisted_window_scans.h"
#include "daemon/engine/scratch_keys.h"
#include "daemon/transcripts/injected_text.h"
#include "meter/parts/figure_parts_codec.h"

namespace tolvin::PersistedStateCodec {
namespace {

namespace K = ScratchKeys;
using json::Json;

std::optional<double> optionalInstant(const Json& obj, const char* key) {
    const auto value = json::optionalDouble(obj, key);
    if (!value) return std::nullopt;
    return iso8601::fromReferenceSeconds(*value);
}

SetupTaxCapture setupTaxOf(const Json& obj) {
    json::expectObject(obj, K::setupTax);
    SetupTaxCapture c;
    c.requestId = json::optionalString(obj, K::requestId);
    c.input = json::requireInt(obj, K::input);
    c.output = json::requireInt(obj, K::output);
    c.cacheRead = json::requireInt(obj, K::cacheRead);
    c.cache5m = json::requireInt(obj, K::cache5m);
    c.cache1h = json::requireInt(obj, K::cache1h);
    c.model = json::requireString(obj, K::model);
    return c;
}

SessionLiveState sessionOf(const Json& obj) {
    json::expectObject(obj, K::sessionState);
    SessionLiveState s;
    s.project = json::requireString(obj, K::project);
    s.projectDirPath = RawNameText::fromStored(json::requireString(obj, K::projectDirPath));
    s.lastActivity = optionalInstant(obj, K::lastActivity);
    s.lastModel = json::requireString(obj, K::lastModel);
    s.lastContextTokens = json::requireInt(obj, K::lastContextTokens);
    s.contextTurnAt = optionalInstant(obj, K::contextTurnAt);
    s.lastCacheWriteAt = optionalInstant(obj, K::lastCacheWriteAt);
    s.lastCacheWriteWasEphemeral1h = json::requireBool(obj, K::lastCacheWriteWasEphemeral1h);
    s.setupTaxAt = optionalInstant(obj, K::setupTaxAt);
    if (const Json* capture = json::optionalObject(obj, K::setupTax))
        s.setupTax = setupTaxOf(*capture);
    s.customTitle = json::optionalString(obj, K::customTitle);
    s.aiTitle = json::optionalString(obj, K::aiTitle);
    s.firstUserMessage = json::optionalString(obj, K::firstUserMessage);
    s.firstCommand = json::optionalString(obj, K::firstCommand);
    // Earlier versions kept a first line with nothing of the user's as it was, tags and all:
    // what it ran, if anything, is its title now.
    if (s.firstUserMessage && InjectedText::ownWords(*s.firstUserMessage).empty()) {
        const std::string command = InjectedText::commandLine(*s.firstUserMessage);
        if (!s.firstCommand && !command.empty()) s.firstCommand = command;
        s.firstUserMessage.reset();
    }
    return s;
}

FileMediaState mediaOf(const Json& obj) {
    json::expectObject(obj, K::fileMediaState);
    FileMediaState m;
    m.sessionId = RawNameText::fromStored(json::requireString(obj, K::sessionId));
    m.pendingImageTokens = json::requireInt(obj, K::pendingImageTokens);
    m.pendingImageCount = json::requireInt(obj, K::pendingImageCount);
    m.runImageCount = json::requireInt(obj, K::runImageCount);
    m.runUsdSoFar = json::requireDouble(obj, K::runUsdSoFar);
    m.runTokensSoFar = json::requireInt(obj, K::runTokensSoFar);
    m.runLastImageAt = optionalInstant(obj, K::runLastImageAt);
    m.nonImageStreak = json::requireInt(obj, K::nonImageStreak);
    m.openRequestId = json::optionalString(obj, K::openRequestId);
    m.openCostUSD = json::requireDouble(obj, K::openCostUSD);
    m.openContextTokens = json::requireInt(obj, K::openContextTokens);
    m.openOutputTokens = json::requireInt(obj, K::openOutputTokens);
    m.openFamily = json::optionalString(obj, K::openFamily);
    m.openCountsForToday = json::requireBool(obj, K::openCountsForToday);
    m.openIsStub = json::requireBool(obj, K::openIsStub);
    m.openTurnCounted = json::requireBool(obj, K::openTurnCounted);
    m.openIsDuplicate = json::requireBool(obj, K::openIsDuplicate);
    m.requests.lastRequestAt = optionalInstant(obj, K::lastRequestAt);
    m.requests.messageRequestAt = optionalInstant(obj, K::messageRequestAt);
    m.requests.messageRequestId = json::optionalString(obj, K::messageRequestId).value_or("");
    return m;
}

BurnEvent burnOf(const Json& obj) {
    json::expectObject(obj, K::recentBurns);
    return {iso8601::fromReferenceSeconds(json::requireDouble(obj, K::timestamp)),
            json::requireDouble(obj, K::costUSD), json::requireBool(obj, K::isFableFamily),
            json::requireInt(obj, K::tokens)};
}

WindowScan::ShapeFacts shapeOf(const Json& obj) {
    WindowScan::ShapeFacts facts;
    if (const Json* wall = json::optionalObject(obj, K::wall)) {
        facts.wall = CutoffObservation{json::requireDouble(*wall, K::valueUSD),
                                       json::requireInt(*wall, K::tokens)};
    }
    facts.latestResetInstant = optionalInstant(obj, K::latestResetInstant);
    facts.latestResetPhrase = json::optionalString(obj, K::latestResetPhrase);
    return facts;
}

WindowScan::Walls wallsOf(const Json& obj) {
    return {shapeOf(json::requireObject(obj, K::session)),
            shapeOf(json::requireObject(obj, K::week)),
            shapeOf(json::requireObject(obj, K::weekTopModel))};
}

// Each refusal under its limit's name.
StandingRefusals::Latest refusalsOf(const Json& obj) {
    StandingRefusals::Latest refusals;
    for (const auto& [limit, refusal] : obj.items()) {
        json::expectObject(refusal, K::limitRefusals);
        StandingRefusals::noteRefusal(
            refusals,
            {limit, iso8601::fromReferenceSeconds(json::requireDouble(refusal, K::refusedAt)),
             iso8601::fromReferenceSeconds(json::requireDouble(refusal, K::resetsAt))});
    }
    return refusals;
}

double answerAtOf(const Json& value) {
    return iso8601::fromReferenceSeconds(json::asDouble(value, K::serviceAnswerAt));
}

TranscriptHead headOf(const Json& obj) {
    json::expectObject(obj, K::fileHeads);
    TranscriptHead head{json::requireInt(obj, K::bytes), json::requireString(obj, K::fingerprint)};
    if (head.bytes < 1 || head.bytes > TranscriptHead::kMaxBytes)
        throw json::DecodeError("a file head covers no bytes or too many");
    return head;
}

FeedDiagnosticsEquality equalityOf(const Json& obj) {
    return {json::requireBool(obj, K::matches), json::requireDouble(obj, K::diffUsd),
            json::requireString(obj, K::checkedAt),
            json::optionalDouble(obj, K::accumulatorSpentUsd),
            json::optionalInt(obj, K::accumulatorTurns)};
}

KeptOdometer keptOdometerOf(const Json& obj) {
    KeptOdometer kept;
    kept.lifetimeReceipt = receiptFromJson(json::requireObject(obj, K::lifetimeReceipt));
    // Absent in a file kept before figures had parts.
    if (const Json* parts = json::optionalObject(obj, K::lifetimeParts))
        kept.lifetimeParts = FigurePartsCodec::fromJson(*parts);
    kept.todayWindowedReceipt = receiptFromJson(json::requireObject(obj, K::todayWindowedReceipt));
    if (const Json* families = json::optionalObject(obj, K::windowedTokensByFamily)) {
        kept.windowedTokensByFamily.emplace();
        for (const auto& [family, tokens] : families->items()) {
            kept.windowedTokensByFamily->emplace(family,
                                                 json::asInt(tokens, K::windowedTokensByFamily));
        }
    }
    if (const Json* equality = json::optionalObject(obj, K::equality))
        kept.equality = equalityOf(*equality);
    kept.dayStart = iso8601::fromReferenceSeconds(json::requireDouble(obj, K::dayStart));
    kept.timeZoneId = json::requireString(obj, K::timeZoneId);
    kept.pricingFingerprint = json::requireString(obj, K::pricingFingerprint);
    // Optional: a file kept by an earlier version still loads, and is then no version's.
    kept.programVersion = json::optionalString(obj, K::programVersion).value_or("");
    return kept;
}

std::int64_t offsetOf(const Json& value) {
    // A reader cannot start before a file's first byte: that file would never be read again.
    const std::int64_t offset = json::asInt(value, K::fileOffsets);
    if (offset < 0) throw json::DecodeError("a file offset is negative");
    return offset;
}

std::string modelNameOf(const Json& value) {
    return json::asString(value, K::subagentLastModel);
}

// One member of a map; a name given twice refuses it, where a parsed document would keep one of
// the two.
template <typename Map, typename Convert>
void keepMember(Map& out, const std::string& name, const Json& value, Convert convert) {
    if (!out.emplace(RawNameText::fromStored(name), convert(value)).second)
        throw json::DecodeError("a name appears twice in one map");
}

template <typename Map, typename Convert>
void fillMap(const Json& obj, const char* key, Map& out, Convert convert) {
    for (const auto& [name, value] : json::requireObject(obj, key).items()) {
        keepMember(out, name, value, convert);
    }
}

void keepMember(PersistedState& s, const std::string& key, const std::string& name,
                const Json& value) {
    if (key == K::fileOffsets) {
        keepMember(s.fileOffsets, name, value, offsetOf);
    } else if (key == K::fileMediaState) {
        keepMember(s.fileMediaState, name, value, mediaOf);
    } else if (key == K::sessionState) {
        keepMember(s.sessionState, name, value, sessionOf);
    } else if (key == K::subagentLastModel) {
        keepMember(s.subagentLastModel, name, value, modelNameOf);
    } else {
        keepMember(s.fileHeads, name, value, headOf);
    }
}

// Every field but `seenRequestIds`, which the parse hands over as it goes.
void fillFromDocument(const Json& document, PersistedState& s) {
    json::expectObject(document, "scratch state");
    s.stateVersion = json::requireInt(document, K::stateVersion);
    s.root = RawNameText::fromStored(json::requireString(document, K::root));
    fillMap(document, K::fileOffsets, s.fileOffsets, offsetOf);
    fillMap(document, K::fileMediaState, s.fileMediaState, mediaOf);
    fillMap(document, K::sessionState, s.sessionState, sessionOf);
    s.quotaLastEventAt = json::optionalString(document, K::quotaLastEventAt);
    s.quotaResetsNote = json::optionalString(document, K::quotaResetsNote);
    s.quotaResetsAt = optionalInstant(document, K::quotaResetsAt);
    s.quotaLimitType = json::optionalString(document, K::quotaLimitType);
    if (const Json* refusals = json::optionalObject(document, K::limitRefusals))  // older: none
        s.limitRefusals = refusalsOf(*refusals);
    if (json::optionalObject(document, K::serviceAnswerAt) != nullptr)
        fillMap(document, K::serviceAnswerAt, s.serviceAnswerAt, answerAtOf);
    s.newLinesSeen = json::requireInt(document, K::newLinesSeen);
    s.newLinesSkipped = json::requireInt(document, K::newLinesSkipped);
    s.todayBoundary = optionalInstant(document, K::todayBoundary);
    s.todaySpentUSD = json::requireDouble(document, K::todaySpentUSD);
    s.todayTurns = json::requireInt(document, K::todayTurns);
    if (const Json* held = json::optionalArray(document, K::todayHeldWithoutOffsets)) {
        for (const Json& path : *held) {
            s.todayHeldWithoutOffsets.insert(
                RawNameText::fromStored(json::asString(path, K::todayHeldWithoutOffsets)));
        }
    }
    fillMap(document, K::todayTokensByFamily, s.todayTokensByFamily,
            [](const Json& v) { return json::asInt(v, K::todayTokensByFamily); });
    for (const Json& burn : json::requireArray(document, K::recentBurns)) {
        s.recentBurns.push_back(burnOf(burn));
    }
    if (const Json* walls = json::optionalObject(document, K::cachedWalls))
        s.cachedWalls = wallsOf(*walls);
    fillMap(document, K::subagentLastModel, s.subagentLastModel, modelNameOf);
    if (json::optionalObject(document, K::fileHeads) != nullptr) {  // absent in older files
        fillMap(document, K::fileHeads, s.fileHeads, headOf);
    }
    // Written here by older versions only: the scans now have a file of their own.
    if (const Json* scans = json::optionalObject(document, K::windowScans))
        s.windowScans = PersistedWindowScans::fromJson(*scans);
    // Absent in older files.
    if (const Json* kept = json::optionalObject(document, K::keptOdometer))
        s.keptOdometer = keptOdometerOf(*kept);
}

// An id and its quotes take about 31 bytes, and ids are about half of a long history's file:
// room for one per 64 bytes is never much more than the set needs, and leaves it one doubling at
// most instead of fresh memory touched at every one.
constexpr std::size_t kTextBytesPerRequestId = 64;
// The room taken before a byte is parsed is zero-filled at once, so a file's size alone (a
// damaged or sparse file) must not decide how much memory that touches: past this many ids the
// set grows as it fills.
constexpr std::size_t kMostRequestIdsReservedAhead = std::size_t{1} << 20;
// Room for the ids' own bytes (about 29 each) is taken too, in one block; what is not filled of
// it is address space only.
constexpr std::size_t kBytesPerRequestId = 32;

// The request ids and the per-file and per-chat maps, most of a long history's scratch file, go
// straight into the state instead of through a value each in a whole document: the document's
// allocations, and the fresh memory they fault in, were most of a warm start's wait.
template <typename Input>
PersistedState decodeFrom(Input& input, std::size_t textBytes) {
    PersistedState s;
    const std::size_t ids =
        std::min(textBytes / kTextBytesPerRequestId, kMostRequestIdsReservedAhead);
    s.seenRequestIds.reserve(ids, ids * kBytesPerRequestId);
    json::StreamedParts parts;
    parts.textsKey = K::seenRequestIds;
    parts.onText = [&s](std::string_view id) { s.seenRequestIds.insert(id); };
    parts.memberKeys = {K::fileOffsets, K::fileMediaState, K::sessionState, K::subagentLastModel,
                        K::fileHeads};
    parts.onMember = [&s](const std::string& key, std::string&& name, Json&& value) {
        keepMember(s, key, name, value);
    };
    const json::StreamedParse parsed = json::parseStreaming(input, parts);
    fillFromDocument(parsed.document, s);  // the streamed maps stand there empty
    if (!parsed.sawTextsKey)
        throw json::DecodeError(std::string("missing \"") + K::seenRequestIds + "\"");
    return s;
}

}  // namespace

PersistedState decode(const std::string& text) {
    return decodeFrom(text, text.size());
}

PersistedState decode(FilePieces& file) {
    const std::int64_t bytes = std::max<std::int64_t>(file.sizeWhenOpened(), 0);
    return decodeFrom(file, static_cast<std::size_t>(bytes));
}

}  // namespace tolvin::PersistedStateCodec
