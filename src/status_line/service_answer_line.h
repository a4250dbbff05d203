#pragma once

// Which transcript lines mark an answer of the service, and when it came: an assistant turn the
// service gave, and a compaction's summary and its boundary, which Claude Code writes when the
// summary comes back (no assistant turn is written for a compaction). Lines Claude Code writes
// itself in the assistant's name, such as a failed request's error ("isApiErrorMessage", model
// "<synthetic>"), are none: the reading it passes with them is as old as the last real answer.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json/line_parser.h"

namespace tolvin::ServiceAnswerLine {

// The line's instant (milliseconds since 1970) when it marks an answer; nothing for any other
// line, or one that is not whole JSON (the tool may still be writing it). With `padded`, as
// json::LineParser::parse takes it.
std::optional<std::int64_t> answeredAt(json::LineParser& parser, std::string_view line,
                                       bool padded);

}  // namespace tolvin::ServiceAnswerLine
