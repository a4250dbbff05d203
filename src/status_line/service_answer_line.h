#pragma once

// Which transcript lines mark an answer of the service, and when it came: an assistant turn the
// service gave (plan_usage/service_answer.h tells them from the lines Claude Code writes itself,
// whose reading is as old as the last real answer; the refusal at the plan's limit the engine
// takes is the service's, and Claude Code passes its reading), and a compaction's summary and its
// boundary,
// which Claude Code writes when the summary comes back (no assistant turn is written for a
// compaction). A turn the user cut short while it streamed is told apart too: Claude Code
// passes the reading it held before that request, so the caller counts it as no answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/line_parser.h"

namespace tolvin::ServiceAnswerLine {

// What one line tells of the session's answers.
struct Mark {
    // The line marks an answer, at this instant (milliseconds since 1970).
    std::optional<std::int64_t> answeredAt;
    // A compaction's summary or boundary: an answer dated by its own line.
    bool compaction = false;
    // An assistant line, answer or not, and its request's id ("requestId"; empty when none):
    // the lines of one message share it (plan_usage/request_dating.h).
    bool assistant = false;
    std::string requestId;
    // When asked for, of a user line that sent a request (a prompt, or tools' results): its
    // instant. Claude Code stamps an answer's lines as they stream.
    std::optional<std::int64_t> requestAt;
    // An answer's line the service had not ended ("stop_reason" null): its message's id, which
    // a later interrupt may name. Empty for any other line.
    std::string unendedMessageId;
    // The user's interrupt of a streaming answer ("interruptedMessageId"): the id of the message
    // it cut short. Empty for any other line.
    std::string interruptedMessageId;
};

// What the line marks at `nowMs` (a refusal stamped ahead of it is Claude Code's line); nothing
// for a line that is not whole JSON (the tool may still be writing it). With `padded`, as
// json::LineParser::parse takes it. A user line is read for `requestAt` only `withRequests`:
// most are tool output, and only those before an answer are wanted.
Mark read(json::LineParser& parser, std::string_view line, bool padded, std::int64_t nowMs,
          bool withRequests);

}  // namespace tolvin::ServiceAnswerLine
