#include "status_line/plan_usage_text_append.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

namespace tolvin::PlanUsageTextAppend {
namespace {

using PlanUsageHistory::kEncodedEnd;
using PlanUsageHistory::kEncodedHead;
using PlanUsageTail::Sample;
using PlanUsageTail::Tail;

std::string sampleText(const Sample& sample) {
    std::string text;
    PlanUsageHistory::appendSample(text, sample);
    return text;
}

struct SampleSpan {
    std::size_t end = 0;  // one past its closing brace
    std::int64_t t = 0;
};

// The sample whose text begins at `at`. The encoder writes only keys and numbers, so its
// braces are the sample's structure.
std::optional<SampleSpan> spanAt(std::string_view text, std::size_t at) {
    if (at >= text.size() || text[at] != '{') return std::nullopt;
    int depth = 0;
    std::size_t end = at;
    for (; end < text.size(); ++end) {
        if (text[end] == '{') ++depth;
        if (text[end] == '}' && --depth == 0) break;
    }
    if (end == text.size()) return std::nullopt;
    const std::string_view sample = text.substr(at, end + 1 - at);
    constexpr std::string_view kInstant = "\"t\":";
    const std::size_t key = sample.find(kInstant);
    if (key == std::string_view::npos) return std::nullopt;
    SampleSpan span{end + 1, 0};
    const char* const from = sample.data() + key + kInstant.size();
    if (std::from_chars(from, sample.data() + sample.size(), span.t).ec != std::errc()) {
        return std::nullopt;
    }
    return span;
}

// What the text itself says of the figures a tail gives, found by walking its samples.
struct Walked {
    std::size_t count = 0;
    std::int64_t oldest = 0;
    bool ordered = true;
    std::size_t newestAt = 0;  // the first sample with the largest instant
    std::int64_t newestT = 0;
    std::size_t beforeLastAt = 0;  // the sample before the last, when there are two
    std::size_t lastAt = 0;
    std::int64_t lastT = 0;
};

std::optional<Walked> walk(std::string_view text) {
    if (text.size() < kEncodedHead.size() + kEncodedEnd.size() || !text.starts_with(kEncodedHead) ||
        !text.ends_with(kEncodedEnd)) {
        return std::nullopt;
    }
    const std::size_t end = text.size() - kEncodedEnd.size();
    Walked walked;
    std::size_t at = kEncodedHead.size();
    for (;;) {
        const auto span = spanAt(text.substr(0, end), at);
        if (!span) return std::nullopt;
        if (walked.count == 0 || span->t < walked.oldest) walked.oldest = span->t;
        if (walked.count > 0 && span->t < walked.lastT) walked.ordered = false;
        if (walked.count == 0 || span->t > walked.newestT) {
            walked.newestT = span->t;
            walked.newestAt = at;
        }
        walked.beforeLastAt = walked.lastAt;
        walked.lastAt = at;
        walked.lastT = span->t;
        ++walked.count;
        if (span->end == end) return walked;
        if (text[span->end] != ',') return std::nullopt;
        at = span->end + 1;
    }
}

bool sampleTextAt(std::string_view text, std::size_t at, const Sample& sample) {
    const std::string expected = sampleText(sample);
    return text.compare(at, expected.size(), expected) == 0 &&
           (at + expected.size() == text.size() || text[at + expected.size()] == ',' ||
            text[at + expected.size()] == ']');
}

// Whether `text` is the history the tail describes: every figure the tail gives is checked
// against the text, since a tail that lies about the count or the oldest instant would make
// the append cut samples the history still needs.
bool matches(const std::string& text, const Tail& tail) {
    if (static_cast<std::int64_t>(text.size()) != tail.history.size || tail.last.empty()) {
        return false;
    }
    const auto walked = walk(text);
    if (!walked || walked->count != tail.count || walked->oldest != tail.oldest ||
        walked->lastAt != tail.lastAt || walked->newestT != tail.newest.t ||
        tail.last.size() != std::min<std::size_t>(walked->count, 2) ||
        !sampleTextAt(text, walked->newestAt, tail.newest) ||
        !sampleTextAt(text, walked->lastAt, tail.last.back()) || tail.ordered != walked->ordered) {
        return false;
    }
    return walked->count < 2 || sampleTextAt(text, walked->beforeLastAt, tail.last.front());
}

// Drops samples from the front of an ordered history while they are older than `floor` or
// more than `maxSamples` remain. Nothing when it would drop the newest or reach the last
// sample.
bool dropFront(Appended& result, std::int64_t floor, std::size_t maxSamples) {
    Tail& tail = result.tail;
    const std::string_view text = result.text;
    const std::size_t excess = tail.count > maxSamples ? tail.count - maxSamples : 0;
    std::size_t at = kEncodedHead.size();
    std::size_t dropped = 0;
    for (;;) {
        if (at >= tail.lastAt) return false;
        const auto span = spanAt(text, at);
        if (!span) return false;
        if (span->t >= floor && dropped >= excess) {
            tail.oldest = span->t;
            break;
        }
        if (span->t == tail.newest.t || span->end >= text.size() || text[span->end] != ',') {
            return false;
        }
        ++dropped;
        at = span->end + 1;
    }
    const std::size_t cut = at - kEncodedHead.size();
    result.text.erase(kEncodedHead.size(), cut);
    tail.lastAt -= cut;
    tail.count -= dropped;
    if (tail.count < tail.last.size()) tail.last.erase(tail.last.begin());
    return true;
}

}  // namespace

bool sameReading(const Sample& a, const Sample& b) {
    return a.fh == b.fh && a.sd == b.sd && a.fhResetsAt == b.fhResetsAt &&
           a.sdResetsAt == b.sdResetsAt;
}

std::optional<Appended> append(std::string text, const Tail& tail, const Sample& sample,
                               const Bounds& bounds) {
    if (!matches(text, tail)) return std::nullopt;
    const Sample& last = tail.last.back();
    const bool collapse = tail.count >= 2 && sameReading(last, sample) &&
                          sameReading(tail.last.front(), sample) && last.t <= sample.t;
    const std::size_t keep = collapse ? tail.lastAt : text.size() - kEncodedEnd.size();
    Appended result{std::move(text), tail};
    Tail& next = result.tail;
    result.text.resize(keep);
    if (!collapse) {
        result.text += ',';
        next.lastAt = result.text.size();
        ++next.count;
        next.ordered = tail.ordered && last.t <= sample.t;
        next.last = {last, sample};
    } else {
        next.last.back() = sample;
    }
    PlanUsageHistory::appendSample(result.text, sample);
    result.text += kEncodedEnd;
    if (sample.t > tail.newest.t) next.newest = sample;
    next.oldest = std::min(tail.oldest, sample.t);
    const std::int64_t floor = sample.t - bounds.retentionMilliseconds;
    if (next.oldest >= floor && next.count <= bounds.maxSamples) return result;
    if (!next.ordered || !dropFront(result, floor, bounds.maxSamples)) return std::nullopt;
    return result;
}

}  // namespace tolvin::PlanUsageTextAppend
