/*
 * Converts a feed record to JSON and back, and writes the encoded text either whole or in pieces.
 * The encode and decode helpers mirror each other record by record, so a key added, renamed or
 * made optional on one side needs the same change on the other. toJson and fromJson join these
 * helpers at the top level, and any decode error inside a nested record fails the whole document.
 * For the long "sessions_all" list there is a second path: encodeSessionRow prepares each row's
 * text ahead of time, and encodeInPieces splices those texts into a document encoded with an empty
 * list. That splice depends on the exact pretty-printed layout, so the indents, the placeholder
 * and the encoder's settings must change together.
 */
#include "feed/feed_json.h"

#include <filesystem>
#include <string_view>
#include <utility>

#include "base/places/app_paths.h"

namespace tolvin::FeedJson {

using json::Json;

namespace {

// ---- encoding ----

template <typename T, typename F>
void putRecordIfPresent(Json& object, const char* key, const std::optional<T>& value, F toObject) {
    // An absent value leaves the key out instead of writing null; optionalRecord reads either form
    // back as nothing.
    if (value) object[key] = toObject(*value);
}

template <typename T, typename F>
Json listOf(const std::vector<T>& items, F toObject) {
    // Starting from an explicit array makes an empty vector come out as [], which the decoder
    // accepts where it requires a list.
    Json list = Json::array();
    for (const T& item : items) list.push_back(toObject(item));
    return list;
}

Json encodeOdometer(const FeedOdometer& o) {
    return Json{{"spent_usd", o.spentUsd},
                {"stamp_usd", o.stampUsd},
                {"mac_first_usd", o.macFirstUsd},
                {"since", o.since}};
}

// Writes the shares, the basis text and the note even at their defaults, although decodeToday can
// do without them. The two keys added at the end are left out when unset.
Json encodeToday(const FeedToday& t) {
    Json object{{"spent_usd", t.spentUsd},
                {"avoidable_usd", t.avoidableUsd},
                {"turns", t.turns},
                {"tokens_by_family", Json(t.tokensByFamily)},
                {"avoidable_share", t.avoidableShare},
                {"avoidable_share_split",
                 Json{{"mac", t.avoidableShareSplit.mac}, {"tier", t.avoidableShareSplit.tier}}},
                {"avoidable_basis", t.avoidableBasis},
                {"spent_basis_note", t.spentBasisNoteText}};
    json::putIfPresent(object, "spent_basis", t.spentBasis);
    json::putIfPresent(object, "windowed_computed_at", t.windowedComputedAt);
    return object;
}

Json encodeQuota(const FeedQuota& q) {
    // Starts as an explicit object so that a quota with nothing set is written as {}. fromJson
    // requires "quota" to be an object, so it could not be left out or become null.
    Json object = Json::object();
    json::putIfPresent(object, "last_limit_event_at", q.lastLimitEventAt);
    json::putIfPresent(object, "resets_note", q.resetsNote);
    json::putIfPresent(object, "limited_until", q.limitedUntil);
    json::putIfPresent(object, "extra_usage_disabled_reason", q.extraUsageDisabledReason);
    // An empty list is left out, and decodeQuota leaves the vector empty when the key is missing,
    // so both cases read back the same.
    if (!q.refusals.empty()) {
        object["refusals"] = listOf(q.refusals, [](const FeedRefusal& r) {
            return Json{{"limit", r.limit}, {"refused_at", r.refusedAt}, {"resets_at", r.resetsAt}};
        });
    }
    return object;
}

// The percent and the estimate are independent of each other: either, both or neither may
// accompany the state.
Json encodePromptState(const FeedPromptState& p) {
    Json object{{"state", p.state}};
    json::putIfPresent(object, "percent", p.percent);
    json::putIfPresent(object, "estimate_seconds", p.estimateSeconds);
    return object;
}

Json encodeNudgeState(const FeedNudgeState& n) {
    return Json{{"state", n.state}, {"seconds_remaining", n.secondsRemaining}};
}

// Shared by "sessions", "sessions_all" and the prepared rows of encodeSessionRow, so a change here
// reaches all three. "sessionId" is spelled unlike its neighbours, and decodeSession requires that
// same spelling.
Json encodeSession(const FeedSession& s) {
    Json object{{"sessionId", s.sessionId},          {"project", s.project},
                {"context_tokens", s.contextTokens}, {"temperature", s.temperature},
                {"rewarm_usd", s.rewarmUsd},         {"fresh_usd", s.freshUsd},
                {"last_activity", s.lastActivity},   {"active_dispatches", s.activeDispatches}};
    putRecordIfPresent(object, "prompt_state", s.promptState, encodePromptState);
    putRecordIfPresent(object, "nudge_state", s.nudgeState, encodeNudgeState);
    return object;
}

Json encodeMediaLoop(const FeedMediaLoopActive& m) {
    return Json{{"sessionId", m.sessionId},
                {"project", m.project},
                {"images", m.images},
                {"usd_so_far", m.usdSoFar},
                {"tokens_so_far", m.tokensSoFar}};
}

Json encodeAuthoritativePct(const FeedAuthoritativePct& a) {
    return Json{{"value", a.value}, {"sampled_at", a.sampledAt}};
}

// Only the burn value and the token count are sure to be there. An unset near_limit is left out,
// which keeps "not known" distinct from false after a round trip.
Json encodeWindow(const FeedWindow& w) {
    Json object{{"burn_value", w.burnValue}, {"tokens", w.tokens}};
    json::putIfPresent(object, "anchor", w.anchor);
    json::putIfPresent(object, "resets_note", w.resetsNote);
    json::putIfPresent(object, "lowest_cutoff_observed", w.lowestCutoffObserved);
    json::putIfPresent(object, "lowest_cutoff_observed_tokens", w.lowestCutoffObservedTokens);
    putRecordIfPresent(object, "authoritative_pct", w.authoritativePct, encodeAuthoritativePct);
    json::putIfPresent(object, "near_limit", w.nearLimit);
    return object;
}

// Unlike in encodeWindow, the anchor is a plain field here: it is written each time and
// decodeMonthWindow requires it.
Json encodeMonthWindow(const FeedMonthWindow& m) {
    Json object{{"burn_value", m.burnValue}, {"tokens", m.tokens}, {"anchor", m.anchor}};
    json::putIfPresent(object, "lowest_cutoff_observed", m.lowestCutoffObserved);
    json::putIfPresent(object, "lowest_cutoff_observed_tokens", m.lowestCutoffObservedTokens);
    return object;
}

// The session, week and top-model windows are written even when they hold little, since
// decodeWindows requires all three; the month may be missing.
Json encodeWindows(const FeedWindows& w) {
    Json object{{"session", encodeWindow(w.session)},
                {"week", encodeWindow(w.week)},
                {"week_top_model", encodeWindow(w.weekTopModel)}};
    putRecordIfPresent(object, "month", w.month, encodeMonthWindow);
    return object;
}

Json encodeNow(const FeedNow& n) {
    Json object{{"active_agents", n.activeAgents}, {"rate_tokens_per_min", n.rateTokensPerMin}};
    putRecordIfPresent(object, "mac_ai_sessions", n.macAiSessions, [](const FeedMacAiSessions& m) {
        return Json{{"count", m.count}, {"period_label", m.periodLabel}};
    });
    // The list itself is optional, so a present but empty one is written as [] and an unset one is
    // left out. This differs from "refusals" in encodeQuota, where empty and missing mean the
    // same.
    putRecordIfPresent(object, "agents_by_model", n.agentsByModel, [](const auto& entries) {
        return listOf(entries, [](const FeedAgentsByModelEntry& e) {
            return Json{{"model", e.model}, {"count", e.count}};
        });
    });
    return object;
}

Json encodeSetupTax(const FeedSetupTax& s) {
    Json object{{"setup_tokens", s.setupTokens},
                {"first_turn_cost_usd", s.firstTurnCostUsd},
                {"steady_state_setup_usd", s.steadyStateSetupUsd},
                {"measured_at", s.measuredAt}};
    putRecordIfPresent(object, "jump", s.jump, [](const FeedSetupTaxJump& j) {
        return Json{{"delta_tokens", j.deltaTokens}, {"previous_tokens", j.previousTokens}};
    });
    return object;
}

Json encodeTally(const FeedDiagnosticsExclusionTally& t) {
    return Json{{"count", t.count}, {"dollars_usd", t.dollarsUsd}};
}

Json encodeDiagnostics(const FeedDiagnostics& d) {
    // As with the quota, an explicit object gives {} when none of the three parts is set. Each
    // part is optional as a whole, but once present its own required keys must all be there.
    Json object = Json::object();
    putRecordIfPresent(object, "equality", d.equality, [](const FeedDiagnosticsEquality& e) {
        Json eq{{"matches", e.matches}, {"diff_usd", e.diffUsd}, {"checked_at", e.checkedAt}};
        json::putIfPresent(eq, "accumulator_spent_usd", e.accumulatorSpentUsd);
        json::putIfPresent(eq, "accumulator_turns", e.accumulatorTurns);
        return eq;
    });
    putRecordIfPresent(object, "persist", d.persist, [](const FeedDiagnosticsPersist& p) {
        return Json{{"count_since_start", p.countSinceStart},
                    {"bytes_last", p.bytesLast},
                    {"bytes_since_start", p.bytesSinceStart}};
    });
    // The four tallies go together: decodeDiagnostics requires every one of them as soon as
    // "exclusions" is present, so a new tally required there would make older documents that have
    // this record fail.
    putRecordIfPresent(object, "exclusions", d.exclusions, [](const FeedDiagnosticsExclusions& x) {
        return Json{{"timestamp_gate", encodeTally(x.timestampGate)},
                    {"dedup_refusal", encodeTally(x.dedupRefusal)},
                    {"parse_skip", encodeTally(x.parseSkip)},
                    {"other", encodeTally(x.other)}};
    });
    return object;
}

Json encodeLedger(const FeedLedger& l) {
    return Json{{"month_saved_usd", l.monthSavedUsd},
                {"month_event_count", l.monthEventCount},
                {"lifetime_saved_usd", l.lifetimeSavedUsd}};
}

Json encodeUnreadable(const UnreadableEntries& u) {
    Json record{{"folders", u.folders}, {"files", u.files}, {"first", u.first}};
    // The two flags are written only when true; decodeUnreadable reads a missing flag as false, so
    // nothing is lost.
    if (u.asLastRead) record["as_last_read"] = true;
    if (u.anotherFolder) record["another_folder"] = true;
    return record;
}

// ---- decoding ----

// A nested record under `key`: required, or optional (missing or null gives nothing).
template <typename F>
auto requireRecord(const Json& obj, const char* key, F decode) {
    return decode(json::requireObject(obj, key));
}

// The decltype only asks for the type decode returns and does not run it on the outer object. A
// record that is present but malformed throws from decode; it is not turned into nothing.
template <typename F>
auto optionalRecord(const Json& obj, const char* key, F decode)
    -> std::optional<decltype(decode(obj))> {
    if (const Json* value = json::optionalObject(obj, key)) return decode(*value);
    return std::nullopt;
}

// One element that is not an object, or that fails to decode, throws out of the whole list; bad
// entries are not skipped. The order of the elements is kept, and `what` is the name passed along
// for the object check.
template <typename F>
auto decodeList(const Json& list, const char* what, F decode) {
    std::vector<decltype(decode(list))> items;
    items.reserve(list.size());
    for (const Json& element : list) {
        json::expectObject(element, what);
        items.push_back(decode(element));
    }
    return items;
}

FeedOdometer decodeOdometer(const Json& o) {
    return {json::requireDouble(o, "spent_usd"), json::requireDouble(o, "stamp_usd"),
            json::requireDouble(o, "mac_first_usd"), json::requireString(o, "since")};
}

FeedAvoidableShareSplit decodeSplit(const Json& o) {
    return {json::requireDouble(o, "mac"), json::requireDouble(o, "tier")};
}

// The keys are data, not a fixed set: whatever family names the object holds become map keys, and
// each value must read as an integer.
std::map<std::string, std::int64_t> decodeTokensByFamily(const Json& o) {
    std::map<std::string, std::int64_t> tokens;
    for (const auto& [family, value] : o.items())
        tokens[family] = json::asInt(value, "tokens_by_family");
    return tokens;
}

// Spending, the avoidable amount and the turns are required. Missing shares become 0 and missing
// texts take the defaults of FeedToday, while spent_basis and windowed_computed_at stay unset so
// that their absence remains visible.
FeedToday decodeToday(const Json& o) {
    FeedToday t;
    t.spentUsd = json::requireDouble(o, "spent_usd");
    t.avoidableUsd = json::requireDouble(o, "avoidable_usd");
    t.turns = json::requireInt(o, "turns");
    if (const Json* tokens = json::optionalObject(o, "tokens_by_family")) {
        t.tokensByFamily = decodeTokensByFamily(*tokens);
    }
    t.avoidableShare = json::optionalDouble(o, "avoidable_share").value_or(0);
    t.avoidableShareSplit =
        optionalRecord(o, "avoidable_share_split", decodeSplit).value_or(FeedAvoidableShareSplit{});
    t.avoidableBasis =
        json::optionalString(o, "avoidable_basis").value_or(FeedToday::defaultAvoidableBasis);
    t.spentBasis = json::optionalString(o, "spent_basis");
    t.spentBasisNoteText =
        json::optionalString(o, "spent_basis_note").value_or(FeedToday::spentBasisNote);
    t.windowedComputedAt = json::optionalString(o, "windowed_computed_at");
    return t;
}

FeedRefusal decodeRefusal(const Json& o) {
    return {json::requireString(o, "limit"), json::requireString(o, "refused_at"),
            json::requireString(o, "resets_at")};
}

// The four optional strings are matched to the fields of FeedQuota by position. As they share one
// type, reordering the fields or the reads would still compile and would silently swap values.
FeedQuota decodeQuota(const Json& o) {
    FeedQuota q{json::optionalString(o, "last_limit_event_at"),
                json::optionalString(o, "resets_note"), json::optionalString(o, "limited_until"),
                json::optionalString(o, "extra_usage_disabled_reason")};
    if (const Json* refusals = json::optionalArray(o, "refusals"))
        q.refusals = decodeList(*refusals, "refusals", decodeRefusal);
    return q;
}

FeedPromptState decodePromptState(const Json& o) {
    return {json::requireString(o, "state"), json::optionalInt(o, "percent"),
            json::optionalInt(o, "estimate_seconds")};
}

FeedNudgeState decodeNudgeState(const Json& o) {
    return {json::requireString(o, "state"), json::requireInt(o, "seconds_remaining")};
}

// Filled by position, so the reads must follow the field order of FeedSession. The two dollar
// amounts stand side by side with the same type, and the compiler would not notice them swapped.
FeedSession decodeSession(const Json& o) {
    return {json::requireString(o, "sessionId"),
            json::requireString(o, "project"),
            json::requireInt(o, "context_tokens"),
            json::requireString(o, "temperature"),
            json::requireDouble(o, "rewarm_usd"),
            json::requireDouble(o, "fresh_usd"),
            json::requireString(o, "last_activity"),
            json::requireInt(o, "active_dispatches"),
            optionalRecord(o, "prompt_state", decodePromptState),
            optionalRecord(o, "nudge_state", decodeNudgeState)};
}

// A document without "tokens_so_far" reads as 0, though encodeMediaLoop writes the key each time;
// the other four are required.
FeedMediaLoopActive decodeMediaLoop(const Json& o) {
    return {json::requireString(o, "sessionId"), json::requireString(o, "project"),
            json::requireInt(o, "images"), json::requireDouble(o, "usd_so_far"),
            json::optionalInt(o, "tokens_so_far").value_or(0)};
}

FeedAuthoritativePct decodeAuthoritativePct(const Json& o) {
    return {json::requireDouble(o, "value"), json::requireString(o, "sampled_at")};
}

// Positional like decodeSession: "anchor" and "resets_note" are both optional strings, so their
// order here must stay that of the fields in FeedWindow.
FeedWindow decodeWindow(const Json& o) {
    return {json::requireDouble(o, "burn_value"),
            json::requireInt(o, "tokens"),
            json::optionalString(o, "anchor"),
            json::optionalString(o, "resets_note"),
            json::optionalDouble(o, "lowest_cutoff_observed"),
            json::optionalInt(o, "lowest_cutoff_observed_tokens"),
            optionalRecord(o, "authoritative_pct", decodeAuthoritativePct),
            json::optionalBool(o, "near_limit")};
}

FeedMonthWindow decodeMonthWindow(const Json& o) {
    return {json::requireDouble(o, "burn_value"), json::requireInt(o, "tokens"),
            json::requireString(o, "anchor"), json::optionalDouble(o, "lowest_cutoff_observed"),
            json::optionalInt(o, "lowest_cutoff_observed_tokens")};
}

FeedWindows decodeWindows(const Json& o) {
    return {requireRecord(o, "session", decodeWindow), requireRecord(o, "week", decodeWindow),
            requireRecord(o, "week_top_model", decodeWindow),
            optionalRecord(o, "month", decodeMonthWindow)};
}

FeedAgentsByModelEntry decodeAgentsEntry(const Json& o) {
    return {json::requireString(o, "model"), json::requireInt(o, "count")};
}

FeedNow decodeNow(const Json& o) {
    FeedNow n;
    n.activeAgents = json::requireInt(o, "active_agents");
    n.rateTokensPerMin = json::requireInt(o, "rate_tokens_per_min");
    n.macAiSessions = optionalRecord(o, "mac_ai_sessions", [](const Json& m) {
        return FeedMacAiSessions{json::requireInt(m, "count"),
                                 json::requireString(m, "period_label")};
    });
    // Set only when the key is present, so an empty list stays a present, empty list and a missing
    // one stays unset.
    if (const Json* list = json::optionalArray(o, "agents_by_model")) {
        n.agentsByModel = decodeList(*list, "agents_by_model", decodeAgentsEntry);
    }
    return n;
}

FeedSetupTax decodeSetupTax(const Json& o) {
    return {json::requireInt(o, "setup_tokens"), json::requireDouble(o, "first_turn_cost_usd"),
            json::requireDouble(o, "steady_state_setup_usd"), json::requireString(o, "measured_at"),
            optionalRecord(o, "jump", [](const Json& j) {
                return FeedSetupTaxJump{json::requireInt(j, "delta_tokens"),
                                        json::requireInt(j, "previous_tokens")};
            })};
}

FeedDiagnosticsExclusionTally decodeTally(const Json& o) {
    return {json::requireInt(o, "count"), json::requireDouble(o, "dollars_usd")};
}

// Each part is decoded on its own, and a missing part stays unset. A part that is present but
// lacks a required key fails the document instead of being dropped.
FeedDiagnostics decodeDiagnostics(const Json& o) {
    FeedDiagnostics d;
    d.equality = optionalRecord(o, "equality", [](const Json& e) {
        return FeedDiagnosticsEquality{
            json::requireBool(e, "matches"), json::requireDouble(e, "diff_usd"),
            json::requireString(e, "checked_at"), json::optionalDouble(e, "accumulator_spent_usd"),
            json::optionalInt(e, "accumulator_turns")};
    });
    d.persist = optionalRecord(o, "persist", [](const Json& p) {
        return FeedDiagnosticsPersist{json::requireInt(p, "count_since_start"),
                                      json::requireInt(p, "bytes_last"),
                                      json::requireInt(p, "bytes_since_start")};
    });
    d.exclusions = optionalRecord(o, "exclusions", [](const Json& x) {
        return FeedDiagnosticsExclusions{requireRecord(x, "timestamp_gate", decodeTally),
                                         requireRecord(x, "dedup_refusal", decodeTally),
                                         requireRecord(x, "parse_skip", decodeTally),
                                         requireRecord(x, "other", decodeTally)};
    });
    return d;
}

FeedLedger decodeLedger(const Json& o) {
    return {json::requireDouble(o, "month_saved_usd"), json::requireInt(o, "month_event_count"),
            json::requireDouble(o, "lifetime_saved_usd")};
}

// The counts and the first entry are required; the flags default to false, matching an encoder
// that leaves false flags out.
UnreadableEntries decodeUnreadable(const Json& o) {
    UnreadableEntries entries{json::requireInt(o, "folders"), json::requireInt(o, "files"),
                              json::requireString(o, "first")};
    entries.asLastRead = json::optionalBool(o, "as_last_read").value_or(false);
    entries.anotherFolder = json::optionalBool(o, "another_folder").value_or(false);
    return entries;
}

// Both "sessions" and "sessions_all" come through here, so their rows obey the same rules.
std::vector<FeedSession> decodeSessions(const Json& list) {
    return decodeList(list, "sessions", decodeSession);
}

}  // namespace

namespace {

// Every key but "sessions_all", which holds an empty list.
Json toJsonWithoutInventory(const Feed& feed) {
    // The empty "sessions_all" is a placeholder that must stay: toJson replaces its value, and
    // encodeInPieces searches the encoded text for it. Without it, encodeInPieces would throw as
    // soon as there were rows to insert.
    Json object{{"schema", Feed::schemaTag},
                {"generated_at", feed.generatedAt},
                {"odometer", encodeOdometer(feed.odometer)},
                {"today", encodeToday(feed.today)},
                {"quota", encodeQuota(feed.quota)},
                {"sessions", listOf(feed.sessions, encodeSession)},
                {"zero_context_sessions", feed.zeroContextSessions},
                {"media_loops_active", listOf(feed.mediaLoopsActive, encodeMediaLoop)},
                {"windows", encodeWindows(feed.windows)},
                {"now", encodeNow(feed.now)},
                {"diagnostics", encodeDiagnostics(feed.diagnostics)},
                {"sessions_all", Json::array()}};
    // These four keys appear only when set, and fromJson leaves the matching fields unset when
    // they are missing.
    json::putIfPresent(object, "parser_alarm", feed.parserAlarm);
    putRecordIfPresent(object, "setup_tax", feed.setupTax, encodeSetupTax);
    putRecordIfPresent(object, "ledger", feed.ledger, encodeLedger);
    putRecordIfPresent(object, "unreadable", feed.unreadable, encodeUnreadable);
    return object;
}

// "sessions_all" is a key of the top-level object, two spaces in; its rows sit four spaces in.
// No text of the document can hold the line that opens it: strings have no raw line breaks.
constexpr std::string_view kEmptyInventory = "\n  \"sessions_all\": []";
constexpr std::string_view kRowIndent = "    ";

}  // namespace

// Encodes each row of feed.sessionsAll anew on every call. When prepared rows are at hand,
// encodeInPieces reaches the same text without that work.
Json toJson(const Feed& feed) {
    Json object = toJsonWithoutInventory(feed);
    object["sessions_all"] = listOf(feed.sessionsAll, encodeSession);
    return object;
}

// The time, odometer, today, quota, both session figures and the media loops are required.
// Windows, now and diagnostics fall back to empty records, and the rest stays unset or empty. The
// feed is built in a local, so a throw part way leaves the caller with no half-filled result.
Feed fromJson(const Json& document) {
    json::expectObject(document, "feed");
    Feed feed;
    feed.generatedAt = json::requireString(document, "generated_at");
    feed.odometer = requireRecord(document, "odometer", decodeOdometer);
    feed.today = requireRecord(document, "today", decodeToday);
    feed.quota = requireRecord(document, "quota", decodeQuota);
    feed.sessions = decodeSessions(json::requireArray(document, "sessions"));
    feed.zeroContextSessions = json::requireInt(document, "zero_context_sessions");
    feed.mediaLoopsActive = decodeList(json::requireArray(document, "media_loops_active"),
                                       "media_loops_active", decodeMediaLoop);
    feed.windows =
        optionalRecord(document, "windows", decodeWindows).value_or(FeedWindows::empty());
    feed.now = optionalRecord(document, "now", decodeNow).value_or(FeedNow{});
    feed.parserAlarm = json::optionalBool(document, "parser_alarm");
    feed.setupTax = optionalRecord(document, "setup_tax", decodeSetupTax);
    feed.diagnostics = optionalRecord(document, "diagnostics", decodeDiagnostics)
                           .value_or(FeedDiagnostics::empty());
    // A missing inventory leaves the list empty, just as an empty array does.
    if (const Json* all = json::optionalArray(document, "sessions_all"))
        feed.sessionsAll = decodeSessions(*all);
    feed.ledger = optionalRecord(document, "ledger", decodeLedger);
    feed.unreadable = optionalRecord(document, "unreadable", decodeUnreadable);
    return feed;
}

std::optional<std::string> defaultPath() {
    const std::optional<std::string> folder = AppPaths::runtimeFolder();
    if (!folder) return std::nullopt;
    return (std::filesystem::path(*folder) / fileName).string();
}

std::string encode(const Feed& feed) {
    // Chat ids and project folders are file names, which need not be UTF-8; the feed shows
    // them repaired, as the receipt does, rather than not at all.
    return json::encodeForDisplay(toJson(feed), /*pretty=*/true);
}

Feed decode(const std::string& text) {
    return fromJson(json::parse(text));
}

// Builds the row exactly as it would look inside the whole document, so that encodeInPieces can
// insert it unchanged. The result is shared and const, which lets several lists hold one row
// without copying its text.
std::shared_ptr<const EncodedSessionRow> encodeSessionRow(FeedSession session) {
    const std::string alone = json::encodeForDisplay(encodeSession(session), /*pretty=*/true);
    // The first line has no line break before it, so its indent is put in by hand.
    std::string text(kRowIndent);
    // The extra eighth is an estimate of the room the indents take: a row of 800 bytes reserves
    // 900, enough for 25 indents of four. A row with more lines than that simply grows the string.
    text.reserve(alone.size() + alone.size() / 8);
    for (const char c : alone) {
        text.push_back(c);
        // Breaks inside strings are escaped in JSON, so each raw one here is layout. A key two
        // spaces in when the row stands alone ends up six spaces in, as it would at that depth of
        // the document.
        if (c == '\n') text.append(kRowIndent);
    }
    // The session is moved only now, after its text has been made from it; moving it earlier would
    // encode emptied strings.
    return std::make_shared<const EncodedSessionRow>(
        EncodedSessionRow{std::move(session), std::move(text)});
}

namespace {

// 64 << 10 is 65,536 bytes.
constexpr std::size_t kPieceBytes = 64 << 10;

// Gathers short texts into pieces of at most kPieceBytes for a sink; its buffer stays below
// the size the allocator maps on its own.
class PieceGatherer {
  public:
    // Keeps a reference to the sink, which must therefore outlive the gatherer. Reserving the full
    // piece at once means append does not have to grow the buffer, since it stops short of going
    // past that size.
    explicit PieceGatherer(const TextSink& sink) : sink_(sink) { buffer_.reserve(kPieceBytes); }

    void append(std::string_view text) {
        // Handing over first keeps the texts in order and whole. With 60,000 bytes held and 10,000
        // arriving, the sum passes 65,536, so the held bytes go out and the new text starts the
        // next piece.
        if (buffer_.size() + text.size() > kPieceBytes) handOver();
        // A text longer than a piece goes straight to the sink without being copied. The buffer is
        // already empty here, because such a text also met the condition above, so nothing is
        // overtaken. A text of exactly 65,536 bytes still fits the buffer.
        if (text.size() > kPieceBytes) {
            sink_(text);
            return;
        }
        buffer_.append(text);
    }

    // Must be called once after the last append, as nothing else sends out what remains; an empty
    // buffer makes no call. The sink gets a view of the buffer, which is reused afterwards, so a
    // sink that wants to keep the bytes has to copy them during the call.
    void handOver() {
        if (buffer_.empty()) return;
        sink_(buffer_);
        buffer_.clear();
    }

  private:
    const TextSink& sink_;
    std::string buffer_;
};

}  // namespace

void encodeInPieces(const Feed& feed, const EncodedSessionRows& sessionsAll, const TextSink& sink) {
    // Everything but the rows is encoded before the sink is first called, so a number that cannot
    // be encoded throws before any output has gone out.
    const std::string text = json::encodeForDisplay(toJsonWithoutInventory(feed), /*pretty=*/true);
    // With no rows the placeholder is already the right text. It goes out in one call, whatever
    // its length, without passing through the gatherer.
    if (sessionsAll.empty()) {
        sink(text);
        return;
    }
    // The line break and the two spaces are what tie the match to the top level. A token family
    // that happened to be named "sessions_all" would sit six spaces in, inside "tokens_by_family"
    // inside "today", and would not match.
    const std::size_t at = text.find(kEmptyInventory);
    if (at == std::string::npos) throw json::EncodeError("the feed has no \"sessions_all\"");
    // The rows go straight into the document: it is written every second, and they are most
    // of it.
    const std::string_view whole = text;
    // Position of the opening bracket. The searched text is 21 characters long and ends in [], so
    // this is at + 19; everything before it is kept, and the tail resumes two characters later.
    const std::size_t brackets = at + kEmptyInventory.size() - 2;
    PieceGatherer pieces(sink);
    // This is a view into `text`, which stays alive and unchanged until the last piece has been
    // handed over.
    pieces.append(whole.substr(0, brackets));
    pieces.append("[\n");
    for (std::size_t i = 0; i < sessionsAll.size(); ++i) {
        // The separator goes before each row but the first, so three rows get two commas and none
        // trails the last. The indent is already part of the row's text.
        if (i > 0) pieces.append(",\n");
        pieces.append(sessionsAll[i]->text);
    }
    // Two spaces put the closing bracket level with the "sessions_all" key, as the pretty encoder
    // would place it.
    pieces.append("\n  ]");
    // The tail skips the two placeholder brackets and begins with the comma that followed them,
    // since "today" and other keys sort after "sessions_all".
    pieces.append(whole.substr(brackets + 2));
    // Sends the last, partly filled piece; without this call the end of the document would be
    // lost.
    pieces.handOver();
}

// Joins the pieces as they arrive, so this text and the one given to a sink come from the same
// code and cannot drift apart. Copying inside the lambda is needed because a piece is valid only
// during its call.
std::string encode(const Feed& feed, const EncodedSessionRows& sessionsAll) {
    std::string whole;
    encodeInPieces(feed, sessionsAll, [&whole](std::string_view piece) { whole.append(piece); });
    return whole;
}

}  // namespace tolvin::FeedJson
