#pragma once

// The desk's short sentences about a chat: the second line of a row, the figure and state
// sentence of the detail pane, the texts the desk copies, the wording of preparation time and
// the token total of a closeout run. Pure functions; the current time is an argument.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/desk/desk_row.h"
#include "closeout/grading/cost_record.h"

namespace tolvin::desk {

namespace DeskIdentityLine {
// False without a name; otherwise both trimmed of white space and compared ignoring case.
bool effectivelyEqual(const std::optional<std::string>& name, std::string_view project);
// "api . 5m ago"; the age alone when the name is the project; the project alone without an age.
std::string secondLine(const std::optional<std::string>& name, std::string_view project,
                       std::string_view lastActivityISO, double now);
}  // namespace DeskIdentityLine

namespace DeskStatFigure {
std::string label(const DeskRow& row);
std::string value(const DeskRow& row);
}  // namespace DeskStatFigure

namespace DeskStateLine {
std::string text(const DeskRow& row);
}  // namespace DeskStateLine

namespace DeskRowActionText {
// "claude --resume " and the session id as one shell word, safe to paste whatever the id holds.
std::string resumeCommand(std::string_view sessionId);
// "api-server · 182K tokens to resume", with " · $0.68" for a user who pays per use.
std::string costSummary(const DeskRow& row, bool isCashState);
}  // namespace DeskRowActionText

namespace DeskTimeWording {
// The remaining bytes at the rate, rounded; nothing without a positive rate and a byte to go.
std::optional<std::int64_t> seconds(std::int64_t remainingBytes, double bytesPerSecond);
// "1 min" .. "90 min", then "2 hours".
std::string phrase(std::int64_t seconds);
std::string absentPrepareLine(std::int64_t remainingSeconds);
// Appended to the warming line: "· prepare takes under a minute", "· prepare takes about 3 min".
std::string warmingClause(std::int64_t remainingSeconds);
}  // namespace DeskTimeWording

namespace DeskTokenTotal {
// Input, output, cache writes and cache reads (the 5-minute and 1-hour counts split the cache
// writes and are not added again); saturating.
std::int64_t tokens(const CostRecord& record);
}  // namespace DeskTokenTotal

}  // namespace tolvin::desk
