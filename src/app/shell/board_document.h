#pragma once

// The board document handed to the board page: the feed's own JSON object with an "identity"
// object about the user and, for the dropdown board, a "names" object of the chats' titles.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/identity.h"
#include "base/json/json_doc.h"
#include "feed/feed.h"
#include "feed/names_store.h"
#include "meter/receipt/receipt.h"

namespace tolvin::shellapp {

namespace BoardKeys {
inline constexpr const char* kIdentity = "identity";
inline constexpr const char* kName = "name";
inline constexpr const char* kPlan = "plan";
inline constexpr const char* kBillingRenews = "billing_renews";
inline constexpr const char* kValue = "value";
inline constexpr const char* kInferred = "inferred";
inline constexpr const char* kNames = "names";
// Why the figures leave part of the projects out (the root, or folders and transcripts inside it
// cannot be read), one line; left out while everything is read (or the root does not exist yet).
inline constexpr const char* kProjectsRootProblem = "projects_root_problem";
// In place of the feed's keys while no feed is read: the figures a board knows then, as an object
// holding "metered_usd" (the kept receipt's lifetime spend) when a receipt is kept, else empty.
inline constexpr const char* kWithoutFeed = "without_feed";
inline constexpr const char* kMeteredUsd = "metered_usd";
}  // namespace BoardKeys

namespace FeedIdentityMerge {
// "identity": "name" always; "plan" when there is a plan text; "billing_renews" with "value"
// (the renewal label) and "inferred" when the billing day gives a label.
json::Json identityObject(const Identity& identity, double nowUnixSeconds,
                          std::string_view timeZoneId);
// The feed as its encoder writes it, with "identity" added; nothing when the feed cannot be
// encoded (a number that is not finite) or read back.
std::optional<json::Json> mergedObject(const Feed& feed, const Identity& identity,
                                       double nowUnixSeconds, std::string_view timeZoneId);
// The same as compact JSON text.
std::optional<std::string> mergedJSON(const Feed& feed, const Identity& identity,
                                      double nowUnixSeconds, std::string_view timeZoneId);
}  // namespace FeedIdentityMerge

namespace BoardWithoutFeed {
// The board document while no feed is read: "identity" and "without_feed", with the lifetime
// spend of the kept receipt's `totals` when there are any. Every figure the feed alone knows
// (today's, the plan windows', the ledger's) is left out, never written as a zero.
json::Json object(const Identity& identity, const std::optional<ReceiptTotals>& totals,
                  double nowUnixSeconds, std::string_view timeZoneId);
}  // namespace BoardWithoutFeed

namespace NamesMerge {
// Session id to title; the title's source is dropped.
std::map<std::string, std::string> namesObject(const NamesStore::Names& names);
// The document with "names" set; unchanged for an empty names map.
json::Json merge(json::Json document, const NamesStore::Names& names);
}  // namespace NamesMerge

}  // namespace tolvin::shellapp
