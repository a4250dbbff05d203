#pragma once

// When the service took the request whose answer brought a reading: one rule for every reader of
// the transcripts (the engine, which ends a refusal by a later answer, and the status line, which
// orders the readings it records). Claude Code stamps an answer's lines as they stream, and may
// run a tool while the rest of the same message still streams, writing the tool's result before
// the message's later lines; a refusal the service gave another session meanwhile says nothing of
// that message. So an answer is dated by the request that began its message: the last user line
// that sent one before the first line of that message (the same "requestId"), not a user line
// between its lines. A compaction's summary and its boundary are dated by their own lines, which
// Claude Code writes when the summary comes back; no user line comes before them.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json_strict.h"

namespace tolvin::RequestDating {

// Whether a user line sent the service a request: a prompt, or the results of tool uses. Claude
// Code's own lines send none: a meta line ("isMeta"), a compaction's summary, a line kept only
// in the transcript ("isVisibleInTranscriptOnly"), and the lines it writes for a command it ran
// itself ("rowSource" "local" or "harness"). Any value of another type reads as absent.
bool sendsARequest(json::object userLine);

// Whether a line is a compaction's summary (a user line "isCompactSummary") or its boundary (a
// system line of subtype "compact_boundary"): the service's answer, dated by the line itself.
bool isCompaction(json::object line);

// When an answer stamped `answeredAt` gives its reading, its request having been made at
// `requestAt`: nothing when the answer is stamped ahead of `now` further than the clock's slack
// (ServiceAnswer::stampedBy), or its request is not known or comes after it. A request stamped
// inside the slack counts as made now: the service took it no later than the answer is read.
std::optional<double> readingAt(std::optional<double> requestAt, double answeredAt, double now);

// Follows one transcript's lines in the order written and tells when each answer's request was
// made. Instants are in the caller's unit.
struct Follower {
    // The last user line that sent a request.
    std::optional<double> lastRequestAt;
    // The message of the last assistant line ("requestId"; empty when the line had none), and
    // when its request was made.
    std::string messageRequestId;
    std::optional<double> messageRequestAt;

    // A user line stamped `at`, sending a request or not (sendsARequest).
    void user(bool sendsRequest, std::optional<double> at);
    // An assistant line of the request `requestId`: when its message's request was made. A line
    // without a request id begins a message of its own.
    std::optional<double> assistant(std::string_view requestId);

    bool operator==(const Follower&) const = default;
};

}  // namespace tolvin::RequestDating
