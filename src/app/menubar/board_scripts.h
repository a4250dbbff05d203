#pragma once

// The scripts a host adds to the board page and the one call that hands it a board object.
// The page talks back only through `window.tolvinHost.postMessage(name, body)`, which each host
// provides in its own way (Qt WebChannel in the application, a stub in page tests).

#include <optional>
#include <string>
#include <string_view>

#include "app/shell/identity.h"
#include "feed/feed.h"
#include "feed/names_store.h"
#include "meter/receipt/receipt.h"

namespace tolvin::shellapp::BoardScripts {

// Run at document start in the main frame: tells the page that it lives inside a host.
inline constexpr const char* kEmbedFlag = "window.__tolvinEmbedded = true;";

// Run after each finished load: the host's background shows through, the demo hint goes.
std::string transparency();

// "window.renderFeed && window.renderFeed(<object>);"; `boardJSON` is compact JSON text, or
// the name of a board object the page keeps. The page's one entry point, spelled only here.
std::string renderCall(std::string_view boardJSON);

// The same call, keeping the board object in the page for `renderAgainAtCall`.
std::string keptRenderCall(std::string_view boardJSON);
// Draws the kept board object again as of `generatedAt`, the feed's new time, when the feed
// changed nothing else; does nothing when the page holds no board object.
std::string renderAgainAtCall(const std::string& generatedAt);

// The board object as compact JSON: the feed with "identity", when `names` is given and not
// empty "names", and when there is one "projects_root_problem". Nothing when the feed cannot be
// encoded (a number that is not finite).
std::optional<std::string> boardJSON(
    const Feed& feed, const Identity& identity, const NamesStore::Names* names,
    double nowUnixSeconds, std::string_view timeZoneId,
    const std::optional<std::string>& projectsRootProblem = std::nullopt);

// The board object while no feed is read (BoardWithoutFeed::object) as compact JSON, with
// "projects_root_problem" when there is one. Nothing when it cannot be encoded.
std::optional<std::string> boardWithoutFeedJSON(
    const Identity& identity, const std::optional<ReceiptTotals>& keptTotals, double nowUnixSeconds,
    std::string_view timeZoneId, const std::optional<std::string>& projectsRootProblem);

// The page's message naming its content height in pixels.
inline constexpr const char* kHeightMessage = "boardHeight";

// Run at document start after the WebChannel library: defines `window.tolvinHost` at once,
// holding messages until the channel is up, then sending them to the host object registered
// under `hostObjectName` (a method `postMessage(name, body)`).
std::string webChannelBridge(std::string_view hostObjectName);

}  // namespace tolvin::shellapp::BoardScripts
