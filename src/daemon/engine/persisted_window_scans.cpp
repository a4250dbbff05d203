#include "daemon/engine/persisted_window_scans.h"

#include <fmt/compile.h>

#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

#include "base/text/raw_name_text.h"
#include "daemon/engine/scratch_keys.h"
#include "daemon/engine/stored_name_order.h"

namespace tolvin::PersistedWindowScans {
namespace {

namespace K = ScratchKeys;
using json::Json;
using json::Writer;
using WindowScan::FileScan;
using WindowScan::KeptScan;
using WindowScan::ScannedLine;

std::string hex(std::uint64_t value) {
    return fmt::format(FMT_COMPILE("{:016x}"), value);
}

std::uint64_t requireHex(const Json& obj, const char* key) {
    const std::string text = json::requireString(obj, key);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw json::DecodeError(fmt::format("{} is not a hexadecimal number", key));
    return value;
}

std::int64_t requireCount(const Json& obj, const char* key) {
    const std::int64_t value = json::requireInt(obj, key);
    if (value < 0) throw json::DecodeError(fmt::format("{} is negative", key));
    return value;
}

MeterEngine::ReadStamp stampOf(const Json& obj) {
    MeterEngine::ReadStamp stamp;
    stamp.seen.identity.device = static_cast<dev_t>(requireHex(obj, K::device));
    stamp.seen.identity.inode = static_cast<ino_t>(requireHex(obj, K::inode));
    stamp.seen.bornNs = json::optionalInt(obj, K::bornNs);
    stamp.seen.size = static_cast<std::uint64_t>(requireCount(obj, K::size));
    stamp.seen.modifiedNs = json::requireInt(obj, K::modifiedNs);
    stamp.seen.changedNs = json::requireInt(obj, K::changedNs);
    stamp.settled = json::requireBool(obj, K::settled);
    stamp.end = static_cast<std::uint64_t>(requireCount(obj, K::end));
    stamp.linesCheck = requireHex(obj, K::linesCheck);
    return stamp;
}

void writeLimitEvent(Writer& out, const WindowScan::LimitEvent& event) {
    out.beginObject();
    out.member(K::isSessionShape, event.isSessionShape);
    out.member(K::isTopModelWeekShape, event.isTopModelWeekShape);
    out.member(K::isWeeklyShape, event.isWeeklyShape);
    out.memberIfPresent(K::resetsAt, event.resetsAt);
    out.memberIfPresent(K::resetsPhrase, event.resetsPhrase);
    out.member(K::timestamp, event.timestamp);
    out.endObject();
}

// Events kept inside an older scratch file lack the top model's week; they are read only to be
// dropped (see KeptWindowScansIO).
WindowScan::LimitEvent limitEventOf(const Json& obj) {
    json::expectObject(obj, K::limitEvents);
    const bool weekly = json::requireBool(obj, K::isWeeklyShape);
    return {json::requireDouble(obj, K::timestamp),
            json::requireBool(obj, K::isSessionShape),
            weekly,
            json::optionalBool(obj, K::isTopModelWeekShape).value_or(weekly),
            json::optionalString(obj, K::resetsPhrase),
            json::optionalDouble(obj, K::resetsAt)};
}

// A text rather than a JSON array: a long history has hundreds of thousands of turns, and one
// JSON value per number made the scratch file's save and load several times slower. Written into
// `text`, which one save uses again for every file.
void writeTurnsText(const FileScan& scan, std::string& text) {
    text.clear();
    // A line's longest form: a double's 24 characters, eight 20-digit numbers, nine separators.
    std::array<char, 24 + 8 * 20 + 9> buffer{};
    for (const ScannedLine& line : scan.lines) {
        const std::int64_t model =
            line.model == ScannedLine::kNoModel ? -1 : static_cast<std::int64_t>(line.model);
        const auto [input, output, cacheRead, write5m, write1h] = scan.counts(line);
        // "{}" writes the shortest text that reads back as the same double. Compiled, the format
        // is not parsed again for every turn; the text is the same.
        const char* const end = fmt::format_to(
            buffer.data(), FMT_COMPILE("{} {} {} {} {} {} {} {} {}\n"), line.instant,
            line.requestId.offset, line.requestId.size, model, input, output, cacheRead, write5m,
            write1h);
        text.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    }
}

class TurnsReader {
  public:
    explicit TurnsReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    bool done() const { return at_ == end_; }

    template <typename Number>
    Number next(char separator) {
        Number value{};
        const auto [stop, error] = std::from_chars(at_, end_, value);
        if (error != std::errc() || stop == end_ || *stop != separator)
            throw json::DecodeError("a file's turns do not read");
        at_ = stop + 1;
        return value;
    }

  private:
    const char* at_;
    const char* end_;
};

std::uint32_t within(std::int64_t n, std::size_t limit) {
    if (n < 0 || static_cast<std::uint64_t>(n) > limit)
        throw json::DecodeError("a turn points past its file's texts");
    return static_cast<std::uint32_t>(n);
}

void fillTurns(const std::string& text, FileScan& scan) {
    TurnsReader reader(text);
    while (!reader.done()) {
        ScannedLine line;
        line.instant = reader.next<double>(' ');
        if (!std::isfinite(line.instant)) throw json::DecodeError("a turn's instant is not finite");
        line.requestId.offset = within(reader.next<std::int64_t>(' '), scan.texts.size());
        line.requestId.size =
            within(reader.next<std::int64_t>(' '), scan.texts.size() - line.requestId.offset);
        const auto model = reader.next<std::int64_t>(' ');
        if (model < -1 || model >= static_cast<std::int64_t>(scan.models.size()))
            throw json::DecodeError("a turn names no model of its file");
        line.model = model < 0 ? ScannedLine::kNoModel : static_cast<std::uint32_t>(model);
        ScannedLine::Counts counts{};
        for (std::size_t i = 0; i < counts.size(); ++i)
            counts[i] = reader.next<std::int64_t>(i + 1 < counts.size() ? ' ' : '\n');
        scan.addLine(line, counts);
    }
}

// The stamp's members and the scan's, in one object in the sorted order of all their names.
void writeKept(Writer& out, const KeptScan& kept, std::string& turns) {
    const MeterEngine::ReadStamp& stamp = kept.stamp;
    const FileScan& scan = *kept.scan;
    out.beginObject();
    out.memberIfPresent(K::bornNs, stamp.seen.bornNs);
    out.member(K::changedNs, stamp.seen.changedNs);
    out.member(K::device, hex(stamp.seen.identity.device));
    out.member(K::end, stamp.end);
    out.member(K::fingerprint, hex(scan.fingerprint));
    if (kept.head) {
        out.key(K::head);
        out.beginObject();
        out.member(K::bytes, kept.head->bytes);
        out.member(K::fingerprint, kept.head->fingerprint);
        out.endObject();
    }
    out.member(K::inode, hex(stamp.seen.identity.inode));
    out.key(K::limitEvents);
    out.beginArray();
    for (const WindowScan::LimitEvent& event : scan.limitEvents) writeLimitEvent(out, event);
    out.endArray();
    out.member(K::lineCount, scan.lineCount);
    out.member(K::linesCheck, hex(stamp.linesCheck));
    out.key(K::models);
    out.beginArray();
    for (const std::string& model : scan.models) out.value(model);
    out.endArray();
    out.member(K::modifiedNs, stamp.seen.modifiedNs);
    out.member(K::requestIds, scan.texts);
    out.member(K::settled, stamp.settled);
    out.member(K::size, stamp.seen.size);
    writeTurnsText(scan, turns);
    out.member(K::turns, turns);
    out.endObject();
}

KeptScan keptOf(const Json& obj) {
    json::expectObject(obj, K::windowScans);
    KeptScan kept;
    kept.stamp = stampOf(obj);
    if (const Json* head = json::optionalObject(obj, K::head)) {
        kept.head = TranscriptHead{json::requireInt(*head, K::bytes),
                                   json::requireString(*head, K::fingerprint)};
        if (kept.head->bytes < 1 || kept.head->bytes > TranscriptHead::kMaxBytes)
            throw json::DecodeError("a file head covers no bytes or too many");
    }
    auto scan = std::make_shared<FileScan>();
    scan->end = static_cast<std::int64_t>(kept.stamp.end);
    scan->lineCount = requireCount(obj, K::lineCount);
    scan->fingerprint = requireHex(obj, K::fingerprint);
    for (const Json& model : json::requireArray(obj, K::models))
        scan->models.push_back(json::asString(model, K::models));
    scan->texts = json::requireString(obj, K::requestIds);
    fillTurns(json::requireString(obj, K::turns), *scan);
    for (const Json& event : json::requireArray(obj, K::limitEvents))
        scan->limitEvents.push_back(limitEventOf(event));
    kept.scan = std::move(scan);
    return kept;
}

}  // namespace

void write(Writer& out, const std::map<std::string, KeptScan>& scans) {
    std::string turns;
    out.beginObject();
    for (const auto& [name, kept] : inStoredNameOrder(scans)) {
        if (!kept->scan) continue;
        out.key(name);
        writeKept(out, *kept, turns);
    }
    out.endObject();
}

std::map<std::string, KeptScan> fromJson(const Json& object) {
    json::expectObject(object, K::windowScans);
    std::map<std::string, KeptScan> scans;
    for (const auto& [name, value] : object.items()) keepMember(scans, name, value);
    return scans;
}

void keepMember(std::map<std::string, KeptScan>& scans, const std::string& name,
                const Json& value) {
    if (!scans.emplace(RawNameText::fromStored(name), keptOf(value)).second)
        throw json::DecodeError("a name appears twice in one map");
}

}  // namespace tolvin::PersistedWindowScans
