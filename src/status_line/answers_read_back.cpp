/*
 * Takes a transcript's lines from last to first and works out when the requests behind its newest
 * answers were made. Assistant lines open or extend messages, a request line gives its time to
 * those still without one, and an assistant line of another message further back settles them.
 * `newest` then picks the latest reading, compactions included.
 */
#include "status_line/answers_read_back.h"

#include <algorithm>
#include <cmath>

#include "plan_usage/request_dating.h"
#include "plan_usage/service_answer.h"

namespace tolvin {
namespace {

double secondsOf(std::int64_t ms) {
    return static_cast<double>(ms) / 1000.0;
}

std::int64_t millisecondsOf(double seconds) {
    return std::llround(seconds * 1000.0);
}

std::optional<std::int64_t> later(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    if (!a) return b;
    if (!b) return a;
    return std::max(*a, *b);
}

}  // namespace

AnswersReadBack::Message* AnswersReadBack::messageOf(const std::string& requestId) {
    // Lines without an id are never joined, so each one counted opens a message of its own.
    if (requestId.empty()) return nullptr;
    for (Message& message : messages_) {
        if (message.requestId == requestId) return &message;
    }
    return nullptr;
}

void AnswersReadBack::assistantLine(const ServiceAnswerLine::Mark& mark, bool counts) {
    Message* own = messageOf(mark.requestId);
    // A line of another message before a request line: that line began the message after it.
    for (Message& message : messages_) {
        if (&message != own && message.requestAt) message.settled = true;
    }
    // Reading back, a message's line at 50 s, a user line at 40, its line at 30 and a user line at
    // 20 give a request at 20: the line at 30 drops the 40.
    if (own != nullptr && !own->settled) {
        own->requestAt.reset();  // a user line between the message's lines sent none of it
        if (!mark.answeredAt) return;
        own->earliestLineAt = std::min(own->earliestLineAt, *mark.answeredAt);
        // Only counted lines move the answer's time, while any dated line moves the earliest one.
        if (counts) own->answeredAt = std::max(own->answeredAt, *mark.answeredAt);
        return;
    }
    // A settled message ends here unchanged, and a line that is not counted never opens a new one.
    if (own != nullptr || !counts || !mark.answeredAt ||
        !ServiceAnswer::stampedBy(secondsOf(*mark.answeredAt), secondsOf(nowMs_))) {
        return;
    }
    messages_.push_back({mark.requestId, *mark.answeredAt, *mark.answeredAt, std::nullopt, false});
}

void AnswersReadBack::line(const ServiceAnswerLine::Mark& mark, bool counts) {
    if (mark.assistant) {
        assistantLine(mark, counts);
        return;
    }
    if (mark.compaction && counts && mark.answeredAt) {
        const double at = secondsOf(*mark.answeredAt);
        // A compaction has no request line, so its own time stands for both request and answer.
        if (const auto dated = RequestDating::readingAt(at, at, secondsOf(nowMs_))) {
            compactionAt_ = later(compactionAt_, millisecondsOf(*dated));
        }
    }
    if (!mark.requestAt) return;
    for (Message& message : messages_) {
        // The first request line met going back is the nearest one, so later calls must not
        // replace it.
        if (!message.requestAt) message.requestAt = mark.requestAt;
    }
}

bool AnswersReadBack::wantsRequests() const {
    // Having a request is not enough: until another message's line turns up, a line of the same
    // message may still undo it.
    return std::any_of(messages_.begin(), messages_.end(),
                       [](const Message& message) { return !message.settled; });
}

std::optional<std::int64_t> AnswersReadBack::newest(bool cutAtTheBound) const {
    std::optional<std::int64_t> newest = compactionAt_;
    for (const Message& message : messages_) {
        std::optional<std::int64_t> requestAt = message.requestAt;
        if (!requestAt && cutAtTheBound) requestAt = message.earliestLineAt;
        if (!requestAt) continue;
        const auto dated = RequestDating::readingAt(
            secondsOf(*requestAt), secondsOf(message.answeredAt), secondsOf(nowMs_));
        if (dated) newest = later(newest, millisecondsOf(*dated));
    }
    return newest;
}

}  // namespace tolvin
