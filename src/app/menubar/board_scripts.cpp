/*
 * Assembles JavaScript as text for the board page. Board objects are first encoded to JSON from a
 * feed or from the kept totals, then wrapped in a render call, either directly or through a page
 * variable that a later call can redraw. The bridge covers the other direction, carrying the
 * page's messages to the host. Nothing is run here; the functions share no state beyond the name
 * of the page variable.
 */
#include "app/menubar/board_scripts.h"

#include "app/shell/board_document.h"

namespace tolvin::shellapp::BoardScripts {

std::string transparency() {
    return "(function () {\n"
           "  document.documentElement.style.background = 'transparent';\n"
           "  document.body.style.background = 'transparent';\n"
           "  document.body.style.padding = '0';\n"
           "  document.body.style.minHeight = '0';\n"
           "  var hint = document.querySelector('.demo-hint');\n"
           "  if (hint) { hint.style.display = 'none'; }\n"
           "})();";
}

// The guard makes the call do nothing while the page has no `renderFeed` yet.
std::string renderCall(std::string_view boardJSON) {
    return "window.renderFeed && window.renderFeed(" + std::string(boardJSON) + ");";
}

constexpr std::string_view kKeptBoard = "window.__tolvinBoard";

std::string keptRenderCall(std::string_view boardJSON) {
    // Assigns first, then renders by the variable's name, so the large object is written into the
    // script once.
    return std::string(kKeptBoard) + " = " + std::string(boardJSON) + "; " + renderCall(kKeptBoard);
}

// Changes the kept object's time in place before drawing it. The time is encoded as JSON to get
// its quotes and escapes.
std::string renderAgainAtCall(const std::string& generatedAt) {
    return "if (" + std::string(kKeptBoard) + ") { " + std::string(kKeptBoard) +
           ".generated_at = " + json::encode(json::Json(generatedAt), false) + "; " +
           renderCall(kKeptBoard) + " }";
}

std::optional<std::string> boardJSON(const Feed& feed, const Identity& identity,
                                     const NamesStore::Names* names, double nowUnixSeconds,
                                     std::string_view timeZoneId,
                                     const std::optional<std::string>& projectsRootProblem) {
    auto object = FeedIdentityMerge::mergedObject(feed, identity, nowUnixSeconds, timeZoneId);
    if (!object) return std::nullopt;
    // Merged after the feed and identity, so it works on the complete object; a null `names` skips
    // the step.
    if (names) object = NamesMerge::merge(std::move(*object), *names);
    if (projectsRootProblem) (*object)[BoardKeys::kProjectsRootProblem] = *projectsRootProblem;
    return json::encode(*object, false);
}

std::optional<std::string> boardWithoutFeedJSON(
    const Identity& identity, const std::optional<ReceiptTotals>& keptTotals, double nowUnixSeconds,
    std::string_view timeZoneId, const std::optional<std::string>& projectsRootProblem) {
    json::Json object = BoardWithoutFeed::object(identity, keptTotals, nowUnixSeconds, timeZoneId);
    if (projectsRootProblem) object[BoardKeys::kProjectsRootProblem] = *projectsRootProblem;
    // The encoder reports failure by throwing, while callers expect an empty result.
    try {
        return json::encode(object, false);
    } catch (const json::EncodeError&) {
        return std::nullopt;
    }
}

// `window.tolvinHost` is defined before the test for the channel library, so the page can post
// even when no channel exists; messages then stay queued. Once the host object is found,
// `splice(0)` empties the queue and sends its messages in their order, and later ones go straight
// through. `hostObjectName` is placed as is between single quotes, so it must be a plain name.
std::string webChannelBridge(std::string_view hostObjectName) {
    const std::string name(hostObjectName);
    return "(function () {\n"
           "  var queue = [];\n"
           "  var host = null;\n"
           "  window.tolvinHost = {\n"
           "    postMessage: function (name, body) {\n"
           "      if (host) { host.postMessage(String(name), body); } else { queue.push([name, "
           "body]); }\n"
           "    }\n"
           "  };\n"
           "  if (typeof QWebChannel === 'undefined' || !window.qt) { return; }\n"
           "  new QWebChannel(qt.webChannelTransport, function (channel) {\n"
           "    host = channel.objects['" +
           name +
           "'] || null;\n"
           "    if (!host) { return; }\n"
           "    queue.splice(0).forEach(function (m) { host.postMessage(String(m[0]), m[1]); });\n"
           "  });\n"
           "})();";
}

}  // namespace tolvin::shellapp::BoardScripts
