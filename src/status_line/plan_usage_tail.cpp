/*
 * Condenses a history of usage samples into a small JSON summary, and gives that summary back only
 * while it still fits the history. On the writing side, describe derives the figures from the
 * samples and their encoded text, and write stores what encode makes of them. On the reading side,
 * current loads the text, decode rebuilds the figures, and the recorded file version is then
 * compared with the history's present one. Decoding is all or nothing: one absent or malformed
 * field discards the whole summary. No state is kept between calls.
 */
#include "status_line/plan_usage_tail.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "base/files/atomic_file.h"
#include "base/json/json_strict.h"
#include "base/files/whole_file.h"

namespace tolvin::PlanUsageTail {
namespace {

// A tail is a few hundred bytes; anything much larger is not one.
constexpr std::int64_t kMaxTailBytes = 4096;

void appendInteger(std::string& text, std::int64_t value) {
    text += fmt::format_int(value).c_str();
}

// A sample as [t, fh, sd, fh reset, sd reset, answered at], a missing one as null. A tail of an
// earlier run has no answer instant, its samples none.
void appendFields(std::string& text, const Sample& sample) {
    text += '[';
    appendInteger(text, sample.t);
    for (const auto& percent : {sample.fh, sample.sd}) {
        text += ',';
        if (percent) {
            // The default format writes the shortest digits that read back as the same double, so
            // a percent survives the round trip exactly.
            fmt::format_to(std::back_inserter(text), "{}", *percent);
        } else {
            text += "null";
        }
    }
    for (const auto& instant : {sample.fhResetsAt, sample.sdResetsAt, sample.answeredAt}) {
        text += ',';
        if (instant) {
            appendInteger(text, *instant);
        } else {
            text += "null";
        }
    }
    text += ']';
}

std::optional<Sample> decodeSample(json::element element) {
    simdjson::dom::array fields;
    // Five fields are still accepted: the loop over the instants then ends at index 4 and
    // answeredAt stays empty.
    if (element.get_array().get(fields) != simdjson::SUCCESS ||
        (fields.size() != 5 && fields.size() != 6)) {
        return std::nullopt;
    }
    const auto t = json::asInt64(fields.at(0));
    if (!t) return std::nullopt;
    Sample sample{*t, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    for (std::size_t i : {std::size_t{1}, std::size_t{2}}) {
        if (fields.at(i).is_null()) continue;
        double percent = 0;
        // A whole percent such as 42.0 is written as 42, a JSON integer; get_double takes integers
        // too, so it still decodes.
        if (fields.at(i).get_double().get(percent) != simdjson::SUCCESS) return std::nullopt;
        (i == 1 ? sample.fh : sample.sd) = percent;
    }
    // One null percent is allowed, but a sample with neither window says nothing and invalidates
    // the tail.
    if (!sample.fh && !sample.sd) return std::nullopt;
    for (std::size_t i = 3; i < fields.size(); ++i) {
        if (fields.at(i).is_null()) continue;
        const auto instant = json::asInt64(fields.at(i));
        if (!instant) return std::nullopt;
        (i == 3 ? sample.fhResetsAt : i == 4 ? sample.sdResetsAt : sample.answeredAt) = instant;
    }
    return sample;
}

bool readVersion(json::object history, FileVersion& version) {
    // The order here must follow the member order of FileVersion, since the values are passed on
    // by position.
    const char* const keys[] = {"dev", "ino", "size", "mtime_s", "mtime_ns", "ctime_s", "ctime_ns"};
    std::optional<std::int64_t> values[std::size(keys)];
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        if (!json::readInt(history, keys[i], values[i]) || !values[i]) return false;
    }
    version = FileVersion{static_cast<std::uint64_t>(*values[0]),
                          static_cast<std::uint64_t>(*values[1]),
                          *values[2],
                          *values[3],
                          *values[4],
                          *values[5],
                          *values[6]};
    return true;
}

bool readCounts(json::object document, Tail& tail) {
    std::optional<std::int64_t> count;
    std::optional<std::int64_t> lastAt;
    std::optional<std::int64_t> oldest;
    std::optional<bool> ordered;
    // A count of zero is refused because a tail always has a newest and a last sample to describe.
    if (!json::readCount(document, "count", count) || !count || *count < 1 ||
        !json::readCount(document, "last_at", lastAt) || !lastAt ||
        !json::readInt(document, "oldest", oldest) || !oldest ||
        !json::readBool(document, "ordered", ordered) || !ordered) {
        return false;
    }
    tail.count = static_cast<std::size_t>(*count);
    tail.lastAt = static_cast<std::size_t>(*lastAt);
    tail.oldest = *oldest;
    tail.ordered = *ordered;
    return true;
}

bool readSamples(json::object document, Tail& tail) {
    std::optional<json::element> newest = json::presentValue(document, "newest");
    std::optional<simdjson::dom::array> last;
    if (!newest || !json::readArray(document, "last", last) || !last) return false;
    const auto decodedNewest = decodeSample(*newest);
    if (!decodedNewest) return false;
    tail.newest = *decodedNewest;
    for (const json::element element : *last) {
        const auto sample = decodeSample(element);
        if (!sample) return false;
        tail.last.push_back(*sample);
    }
    // Relies on readCounts having set the count: 1 calls for one sample, 2 or more for exactly
    // two. Any other length means the tail contradicts itself.
    return tail.last.size() == std::min<std::size_t>(tail.count, 2);
}

}  // namespace

std::optional<Tail> current(const std::string& historyPath, const std::string& tailPath) {
    const BoundedRead read = readWholeFileUpTo(tailPath, kMaxTailBytes);
    if (!read.bytes) return std::nullopt;
    auto tail = decode(*read.bytes);
    if (!tail) return std::nullopt;
    const auto version = readFileVersion(historyPath);
    // A history whose version cannot be read is treated like a changed one, so the caller gets no
    // tail.
    if (!version || *version != tail->history) return std::nullopt;
    return tail;
}

// Needs a non-empty `samples`, as front and back are taken unchecked, and `text` must end with the
// last sample followed by the encoder's ending.
Tail describe(const std::vector<Sample>& samples, const std::string& text,
              const FileVersion& history) {
    Tail tail;
    tail.history = history;
    tail.count = samples.size();
    tail.newest = samples.front();
    tail.oldest = samples.front().t;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Sample& sample = samples[i];
        // The strict comparison keeps the first of equal instants: for 10, 30, 30 the second
        // sample is the newest.
        if (sample.t > tail.newest.t) tail.newest = sample;
        tail.oldest = std::min(tail.oldest, sample.t);
        // Equal neighbours still count as ordered: 10, 30, 30 stays true, while 10, 30, 20 turns
        // false.
        if (i > 0 && sample.t < samples[i - 1].t) tail.ordered = false;
    }
    // With five samples this is index 3, leaving the last two; with a single sample it is 0.
    const std::size_t first = samples.size() >= 2 ? samples.size() - 2 : 0;
    tail.last.assign(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end());
    std::string lastText;
    PlanUsageHistory::appendSample(lastText, samples.back());
    // Counted back from the end, by encoding the last sample again: in a text of 1000 bytes with a
    // 2-byte ending and a 90-byte last sample, it begins at 908.
    tail.lastAt = text.size() - PlanUsageHistory::kEncodedEnd.size() - lastText.size();
    return tail;
}

void write(const std::string& tailPath, const Tail& tail) {
    writeFileAtomically(tailPath, encode(tail), 0600, WriteDurability::renameOnly);
}

std::string encode(const Tail& tail) {
    std::string text = "{\"count\":";
    appendInteger(text, static_cast<std::int64_t>(tail.count));
    const FileVersion& v = tail.history;
    text += fmt::format(
        ",\"history\":{{\"ctime_ns\":{},\"ctime_s\":{},\"dev\":{},\"ino\":{},\"mtime_ns\":{},"
        "\"mtime_s\":{},\"size\":{}}}",
        v.changedNanoseconds, v.changedSeconds, static_cast<std::int64_t>(v.device),
        static_cast<std::int64_t>(v.inode), v.modifiedNanoseconds, v.modifiedSeconds, v.size);
    text += ",\"last\":[";
    for (std::size_t i = 0; i < tail.last.size(); ++i) {
        if (i > 0) text += ',';
        appendFields(text, tail.last[i]);
    }
    text += "],\"last_at\":";
    appendInteger(text, static_cast<std::int64_t>(tail.lastAt));
    text += ",\"newest\":";
    appendFields(text, tail.newest);
    text += ",\"oldest\":";
    appendInteger(text, tail.oldest);
    text += tail.ordered ? ",\"ordered\":true}" : ",\"ordered\":false}";
    return text;
}

std::optional<Tail> decode(const std::string& text) {
    // The parser owns the memory that the document's elements point into, so it has to live until
    // every figure has been copied into the tail.
    simdjson::dom::parser parser = json::makeParser();
    json::object document;
    if (parser.parse(text).get_object().get(document) != simdjson::SUCCESS) return std::nullopt;
    Tail tail;
    std::optional<json::object> history;
    // The order matters: readSamples checks its list against the count that readCounts stores.
    if (!json::readObject(document, "history", history) || !history ||
        !readVersion(*history, tail.history) || !readCounts(document, tail) ||
        !readSamples(document, tail)) {
        return std::nullopt;
    }
    return tail;
}

}  // namespace tolvin::PlanUsageTail
