#include "app/shell/board_document.h"

#include "app/shell/billing_day.h"
#include "base/text/display_text.h"
#include "base/text/text.h"
#include "feed/feed_json.h"

namespace tolvin::shellapp {
namespace {

// Titles and project names come from transcripts and the names file: their control characters,
// embeddings, overrides and isolates are shown as U+FFFD, so that a title cannot reverse how
// itself or the board around it reads; the direction marks right-to-left titles use stay.
Feed withDisplayedTitles(Feed feed) {
    for (auto* sessions : {&feed.sessions, &feed.sessionsAll}) {
        for (FeedSession& session : *sessions)
            session.project = text::replaceControlsKeepingMarks(session.project);
    }
    for (FeedMediaLoopActive& loop : feed.mediaLoopsActive) {
        loop.project = text::replaceControlsKeepingMarks(loop.project);
    }
    return feed;
}

}  // namespace

namespace FeedIdentityMerge {

json::Json identityObject(const Identity& identity, double nowUnixSeconds,
                          std::string_view timeZoneId) {
    json::Json object = json::Json::object();
    object[BoardKeys::kName] = identity.name;
    if (identity.plan) object[BoardKeys::kPlan] = *identity.plan;
    if (identity.billingDay) {
        if (const auto label =
                BillingRenewal::renderedLabel(*identity.billingDay, nowUnixSeconds, timeZoneId)) {
            object[BoardKeys::kBillingRenews] = {
                {BoardKeys::kValue, *label}, {BoardKeys::kInferred, identity.billingDayInferred}};
        }
    }
    return object;
}

std::optional<json::Json> mergedObject(const Feed& feed, const Identity& identity,
                                       double nowUnixSeconds, std::string_view timeZoneId) {
    json::Json document;
    try {
        // Through the text, as the page will see it: a figure the encoder refuses fails here.
        document = json::parse(json::encode(FeedJson::toJson(withDisplayedTitles(feed)), false));
    } catch (const json::EncodeError&) {
        return std::nullopt;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
    if (!document.is_object()) return std::nullopt;
    document[BoardKeys::kIdentity] = identityObject(identity, nowUnixSeconds, timeZoneId);
    return document;
}

std::optional<std::string> mergedJSON(const Feed& feed, const Identity& identity,
                                      double nowUnixSeconds, std::string_view timeZoneId) {
    const auto document = mergedObject(feed, identity, nowUnixSeconds, timeZoneId);
    if (!document) return std::nullopt;
    try {
        return json::encode(*document, false);
    } catch (const json::EncodeError&) {
        return std::nullopt;
    }
}

}  // namespace FeedIdentityMerge

namespace BoardWithoutFeed {

json::Json object(const Identity& identity, const std::optional<ReceiptTotals>& totals,
                  double nowUnixSeconds, std::string_view timeZoneId) {
    json::Json figures = json::Json::object();
    // A decoded receipt holds only finite figures: JSON has no other.
    if (totals) figures[BoardKeys::kMeteredUsd] = totals->spent_usd;
    json::Json document = json::Json::object();
    document[BoardKeys::kIdentity] =
        FeedIdentityMerge::identityObject(identity, nowUnixSeconds, timeZoneId);
    document[BoardKeys::kWithoutFeed] = std::move(figures);
    return document;
}

}  // namespace BoardWithoutFeed

namespace NamesMerge {

std::map<std::string, std::string> namesObject(const NamesStore::Names& names) {
    std::map<std::string, std::string> titles;
    for (const auto& [sessionId, entry] : names) {
        titles.emplace(sessionId, text::replaceControlsKeepingMarks(entry.title));
    }
    return titles;
}

json::Json merge(json::Json document, const NamesStore::Names& names) {
    if (names.empty()) return document;
    document[BoardKeys::kNames] = namesObject(names);
    return document;
}

}  // namespace NamesMerge

}  // namespace tolvin::shellapp
