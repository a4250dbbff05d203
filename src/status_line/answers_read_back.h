#pragma once

// A transcript's newest answers read back from its end, and when each one's request was made,
// by the rule the engine follows reading forward (plan_usage/request_dating.h): an answer is
// dated by the last user line that sent a request before the first line of its message (the
// same "requestId"); a user line between the message's lines (a tool's result written while the
// rest of the message still streamed) dates nothing. A compaction is dated by its own line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "status_line/service_answer_line.h"

namespace tolvin {

class AnswersReadBack {
  public:
    explicit AnswersReadBack(std::int64_t nowMs) : nowMs_(nowMs) {}

    // The line before the last one given. `counts`: the line lies among the newest answers
    // (the window read back that holds them), and is not a turn the user cut short; only such
    // answers are dated.
    void line(const ServiceAnswerLine::Mark& mark, bool counts);
    // Whether a user line further back can still date an answer counted.
    bool wantsRequests() const;
    // Whether every answer counted has its request, beyond doubt: no line further back changes
    // what `newest` tells.
    bool settled() const { return !wantsRequests(); }
    // When the newest of the answers counted gives its reading, in milliseconds since 1970 (no
    // later than now): nothing without one, or when none has its request before it. With
    // `cutAtTheBound` the lines read stop short of the file's start: an answer whose request
    // lies further back is dated by its message's earliest line read, which is no older.
    std::optional<std::int64_t> newest(bool cutAtTheBound) const;

  private:
    struct Message {
        std::string requestId;                  // empty: a line of its own
        std::int64_t answeredAt = 0;            // its newest line counted
        std::int64_t earliestLineAt = 0;        // its earliest line read
        std::optional<std::int64_t> requestAt;  // the request line nearest before that line
        bool settled = false;  // a line of another message lies before that request line
    };

    Message* messageOf(const std::string& requestId);
    void assistantLine(const ServiceAnswerLine::Mark& mark, bool counts);

    std::int64_t nowMs_;
    std::vector<Message> messages_;
    std::optional<std::int64_t> compactionAt_;
};

}  // namespace tolvin
