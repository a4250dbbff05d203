#pragma once

// The list rules of the desk: rows from the feed and the names map, the three sort orders, a
// row's light and accents, the worker fold, the hidden group's alert and the brightness of a
// row's figure. Pure functions; the current time is always an argument (Unix seconds).

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desk/desk_row.h"
#include "feed/feed.h"
#include "feed/names_store.h"

namespace tolvin::desk {

namespace DeskRows {
// Every chat of `sessions_all`, or of `sessions` when that list is empty, in feed order.
std::vector<DeskRow> build(const std::optional<Feed>& feed, const NamesStore::Names& names);
// Stable. Recency keeps the feed order; cost puts the dearest re-warm first; name orders by
// the name (else the project) in the user's locale, ignoring case. Ties go by session id.
std::vector<DeskRow> sorted(std::vector<DeskRow> rows, DeskSortOption option);
}  // namespace DeskRows

namespace DeskRowLightDerivation {
inline constexpr std::int64_t actCliffTokens = 160000;
inline constexpr std::int64_t watchMinTokens = 120000;
DeskRowLight light(const FeedSession& session);
}  // namespace DeskRowLightDerivation

// Instants are read from ISO 8601 text with or without fractional seconds; a text that reads
// as neither counts as no instant.
namespace DeskRowAccent {
inline constexpr std::int64_t actConstantTokens = 160000;
inline constexpr double recentActivityWindowSeconds = 86400.0;
inline constexpr double dormancyWindowSeconds = 604800.0;
inline constexpr double dormantOpacity = 0.55;
// A heavy chat, ready to resume, that was active within the last day.
bool isCompoundRed(std::int64_t resumeTokens, std::string_view lastActivityISO,
                   const DeskPromptDisplay& promptState, double now);
bool isDormant(std::string_view lastActivityISO, double now);
double rowOpacity(std::string_view lastActivityISO, double now);
}  // namespace DeskRowAccent

namespace DeskWorkerFold {
// A chat titled only by its folder name that holds no context: a worker started by a tool.
bool isWorkerSession(const DeskRow& row);
struct Split {
    std::vector<DeskRow> main;
    std::vector<DeskRow> worker;
};
Split split(const std::vector<DeskRow>& rows);
}  // namespace DeskWorkerFold

namespace DeskHiddenGroup {
bool hasCompoundRedAlert(const std::vector<DeskRow>& hiddenRows, double now);
}  // namespace DeskHiddenGroup

namespace DeskResumeFigureBrightness {
inline constexpr std::int64_t typicalCeilingTokens = 132000;
inline constexpr std::int64_t heavyCeilingTokens = 639000;
enum class Band { cheap, typical, heavy };
Band band(std::int64_t tokens);
}  // namespace DeskResumeFigureBrightness

}  // namespace tolvin::desk
