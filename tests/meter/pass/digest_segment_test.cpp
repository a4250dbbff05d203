#include "meter/pass/digest_segment.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

#include "base/text/text.h"
#include "support/temp_dir.h"

namespace tolvin::testing {
namespace {

using MeterEngine::DigestSegment;
using MeterEngine::Fingerprint;

// Everything a pass reads of a segment, as text.
std::string dumpOf(const DigestSegment& segment) {
    std::ostringstream out;
    out << "lines " << segment.lineCount << " undecodable " << segment.undecodableLines
        << " fingerprint " << segment.fingerprint << "\n";
    for (MeterEngine::TextRef id : segment.sessionIds)
        out << "session " << segment.text(id) << "\n";
    std::vector<ToolUseDigest> uses;
    std::vector<ToolResultDigest> results;
    MeterEngine::TimestampText timestamp;
    for (const MeterEngine::CompactLine& compact : segment.lines) {
        const LineDigest line = MeterEngine::expandLine(segment, compact, uses, results, timestamp);
        out << fmt::format("{} {} {} req={} model={} text={} typed={} images={}/{}",
                           static_cast<int>(line.kind), compact.lineNumber, line.timestamp,
                           line.requestId, line.model, line.textLength,
                           line.typedBytes.value_or(-1), line.imageCount, line.imageTokens);
        out << fmt::format(" usage={}/{}/{}/{}/{}", line.usage.input, line.usage.output,
                           line.usage.cacheRead, line.usage.cache5m, line.usage.cache1h);
        for (const ToolUseDigest& use : line.toolUses) out << " use=" << use.name;
        for (const ToolResultDigest& result : line.toolResults)
            out << " result=" << result.toolUseId << ":" << result.bytes;
        out << "\n";
    }
    return out.str();
}

std::string digestOf(const std::string& path, Fingerprint fingerprint) {
    return dumpOf(*MeterEngine::digestSegment(path, 0, 1 << 20, 1 << 20, fingerprint));
}

// Lines reach the parser with their UTF-8 unchecked, and only those it rejects are repaired:
// a line with ill-formed bytes must still be digested, and fingerprinted, as its repaired text.
TEST(DigestSegmentTest, IllFormedUtf8IsDigestedAsItsRepairedText) {
    const std::string lines[] = {
        // Typed bytes are counted after the repair (one byte becomes three).
        R"({"type":"user","sessionId":"s)"
        "\xFF"
        R"(","timestamp":"2026-08-05T10:00:00Z",)"
        R"("message":{"content":"caf)"
        "\xE9"
        R"( au lait"}})",
        // Names, ids and text lengths, and a tool result's bytes.
        R"({"type":"assistant","requestId":"req)"
        "\xC0\x80"
        R"(","message":{"model":"m)"
        "\xFE"
        R"(","content":[{"type":"text","text":"x)"
        "\xF8\x88\x80\x80\x80"
        R"(y"},)"
        R"({"type":"tool_use","id":"t1","name":"Bash","input":{"command":"ls )"
        "\xFF"
        R"("}}],)"
        R"("usage":{"input_tokens":3,"output_tokens":4}}})",
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1",)"
        R"("content":"out)"
        "\xED\xA0\x80"
        R"("}]}})",
        // Lines that decode neither way: a stray byte outside a string, a truncated string.
        "{\"type\":\"user\",\xFF\"message\":{}}",
        R"({"type":"user","message":{"content":"ab)"
        "\xFF",
        // A valid line after them is still read as it stands.
        R"({"type":"user","message":{"content":"plain"}})",
    };
    std::string raw, repaired;
    for (const std::string& line : lines) {
        raw += line + "\n";
        repaired += text::repairUtf8(line) + "\n";
    }
    ASSERT_NE(raw, repaired);
    TempDir dir;
    const std::string rawPath = dir.write("raw.jsonl", raw);
    const std::string repairedPath = dir.write("repaired.jsonl", repaired);
    for (Fingerprint fingerprint : {Fingerprint::taken, Fingerprint::skipped}) {
        const std::string got = digestOf(rawPath, fingerprint);
        EXPECT_EQ(got, digestOf(repairedPath, fingerprint));
        EXPECT_NE(got.find("undecodable 2 "), std::string::npos) << got;
        EXPECT_NE(got.find("typed=14"), std::string::npos) << got;  // "caf\uFFFD au lait"
    }
}

// Counts are kept in 32 bits where they fit and whole where they do not; a segment joined from
// two must still hand each line its own counts.
TEST(DigestSegmentTest, EveryLineKeepsItsCountsWhateverTheirSize) {
    struct Case {
        std::int64_t input, output, cacheRead, cache5m, cache1h;
        std::string text;
        std::int64_t textLength;
    };
    const std::int64_t kLast32 = 4294967295;
    const Case cases[] = {
        {0, 0, 0, 0, 0, "", 0},           {kLast32, 1, kLast32, 2, 3, "abc", 3},
        {kLast32 + 1, 5, 6, 7, 8, "", 0},  // one count past 32 bits
        {1, 2, 3, 4, 5, "h\u00e9", 2},    {9, 8, 7, 6, 9007199254740993, "", 0},
        {11, 12, 13, 14, 15, "xy", 2},
    };
    std::string lines;
    std::vector<std::uint64_t> starts;
    for (const Case& c : cases) {
        starts.push_back(lines.size());
        lines += fmt::format(
            R"({{"type":"assistant","requestId":"r{}","message":{{"model":"m","content":[)"
            R"({{"type":"text","text":"{}"}}],"usage":{{"input_tokens":{},"output_tokens":{},)"
            R"("cache_read_input_tokens":{},"cache_creation":{{"ephemeral_5m_input_tokens":{},)"
            R"("ephemeral_1h_input_tokens":{}}}}}}}}})",
            starts.size(), c.text, c.input, c.output, c.cacheRead, c.cache5m, c.cache1h);
        lines += "\n";
    }
    TempDir dir;
    const std::string path = dir.write("counts.jsonl", lines);
    const auto whole = MeterEngine::digestSegment(path, 0, lines.size(), 1 << 20);
    for (std::size_t cut = 1; cut < starts.size(); ++cut) {
        const auto first = MeterEngine::digestSegment(path, 0, starts[cut], 1 << 20);
        const auto second = MeterEngine::digestSegment(path, starts[cut], lines.size(), 1 << 20);
        const auto joined = MeterEngine::joinSegments(*first, *second);
        EXPECT_EQ(dumpOf(*joined), dumpOf(*whole)) << "cut before line " << cut + 1;
    }
    ASSERT_EQ(whole->lines.size(), std::size(cases));
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        EXPECT_EQ(whole->counts(whole->lines[k]),
                  (MeterEngine::CompactLine::Counts{c.input, c.output, c.cacheRead, c.cache5m,
                                                    c.cache1h, c.textLength}))
            << "line " << k + 1;
    }
}

// A timestamp written with milliseconds is not kept but written again from its instant; every
// other form is kept as it came. Either way a pass reads the line's own text.
TEST(DigestSegmentTest, EveryTimestampReadsAsItCame) {
    const std::string kWritten = "2026-08-05T10:00:00.123Z";
    const std::vector<std::string> timestamps = {
        kWritten,
        "2026-08-05T10:00:00.120Z",
        "2026-08-05t10:00:00.123z",       // parses, but writes back in capitals
        "2026-08-05T10:00:00Z",           // no fraction
        "2026-08-05T10:00:00.1234Z",      // four digits
        "2026-08-05T12:00:00.123+02:00",  // an offset
        "2026-13-05T10:00:00.123Z",       // the length of one, not an instant
        "",
    };
    std::string lines;
    std::vector<std::uint64_t> starts;
    for (const std::string& timestamp : timestamps) {
        starts.push_back(lines.size());
        lines += fmt::format(R"({{"type":"user","timestamp":"{}","message":{{"content":"hi"}}}})",
                             timestamp) +
                 "\n";
    }
    starts.push_back(lines.size());
    lines += R"({"type":"user","message":{"content":"no timestamp"}})"
             "\n";
    TempDir dir;
    const std::string path = dir.write("times.jsonl", lines);
    const auto whole = MeterEngine::digestSegment(path, 0, lines.size(), 1 << 20);
    ASSERT_EQ(whole->lines.size(), timestamps.size() + 1);
    MeterEngine::TimestampText scratch;
    for (std::size_t k = 0; k < timestamps.size(); ++k) {
        EXPECT_EQ(whole->timestamp(whole->lines[k], scratch), timestamps[k]);
    }
    EXPECT_EQ(whole->timestamp(whole->lines.back(), scratch), "");
    EXPECT_EQ(whole->texts.find(kWritten), std::string::npos) << "kept the text after all";
    for (std::size_t cut = 1; cut < starts.size(); ++cut) {
        const auto first = MeterEngine::digestSegment(path, 0, starts[cut], 1 << 20);
        const auto second = MeterEngine::digestSegment(path, starts[cut], lines.size(), 1 << 20);
        EXPECT_EQ(dumpOf(*MeterEngine::joinSegments(*first, *second)), dumpOf(*whole))
            << "cut before line " << cut + 1;
    }
}

// A line's model is kept once per segment and named by a small index; past the index's room a
// model is kept beside its line. Each line reads its own model, also across a join.
TEST(DigestSegmentTest, EveryLineReadsItsOwnModel) {
    const std::size_t kPastTheRoom = MeterEngine::CompactLine::kModelElsewhere + 4;
    std::vector<std::string> models = {"m-a", "", "m-b", "m-a", "m-b"};
    for (std::size_t k = 0; k < kPastTheRoom; ++k) models.push_back(fmt::format("m{}", k));
    models.push_back("m-a");
    std::string lines;
    std::vector<std::uint64_t> starts;
    for (const std::string& model : models) {
        starts.push_back(lines.size());
        lines += model.empty()
                     ? std::string(R"({"type":"assistant","message":{}})")
                     : fmt::format(R"({{"type":"assistant","message":{{"model":"{}"}}}})", model);
        lines += "\n";
    }
    TempDir dir;
    const std::string path = dir.write("models.jsonl", lines);
    const auto whole = MeterEngine::digestSegment(path, 0, lines.size(), 1 << 20);
    ASSERT_EQ(whole->lines.size(), models.size());
    for (std::size_t k = 0; k < models.size(); ++k) {
        ASSERT_EQ(whole->model(whole->lines[k]), models[k]) << "line " << k + 1;
    }
    EXPECT_EQ(whole->models.size(), MeterEngine::CompactLine::kModelElsewhere);
    EXPECT_EQ(whole->texts.find("m-a", whole->texts.find("m-a") + 1), std::string::npos);
    const std::size_t room = 3 + MeterEngine::CompactLine::kModelElsewhere;
    for (std::size_t cut : {std::size_t{1}, std::size_t{4}, room - 10, room - 2, room + 2}) {
        const auto first = MeterEngine::digestSegment(path, 0, starts[cut], 1 << 20);
        const auto second = MeterEngine::digestSegment(path, starts[cut], lines.size(), 1 << 20);
        EXPECT_EQ(dumpOf(*MeterEngine::joinSegments(*first, *second)), dumpOf(*whole))
            << "cut before line " << cut + 1;
    }
}

// A tool result names the use it answers; the id is kept once, and every result still reads
// its own id, whether it answers a use of its segment or not.
TEST(DigestSegmentTest, AToolResultsIdIsKeptOnceWithItsUse) {
    const std::string lines =
        R"({"type":"user","message":{"content":[)"
        R"({"type":"tool_result","tool_use_id":"toolu_early"}]}})"
        "\n"
        R"({"type":"assistant","message":{"content":[)"
        R"({"type":"tool_use","id":"toolu_aaaa","name":"Read"},)"
        R"({"type":"tool_use","id":"toolu_bbbb","name":"Bash","input":{"command":"ls"}}]}})"
        "\n"
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"toolu_bbbb"},)"
        R"({"type":"tool_result","tool_use_id":"toolu_aaaa"},)"
        R"({"type":"tool_result","tool_use_id":"toolu_cccc"}]}})"
        "\n";
    TempDir dir;
    const auto segment =
        MeterEngine::digestSegment(dir.write("uses.jsonl", lines), 0, lines.size(), 1 << 20);
    std::vector<std::string> ids;
    for (const MeterEngine::CompactToolResult& result : segment->toolResults) {
        ids.emplace_back(segment->text(result.toolUseId));
    }
    EXPECT_EQ(ids,
              (std::vector<std::string>{"toolu_early", "toolu_bbbb", "toolu_aaaa", "toolu_cccc"}));
    for (const char* id : {"toolu_aaaa", "toolu_bbbb"}) {
        const std::size_t first = segment->texts.find(id);
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(segment->texts.find(id, first + 1), std::string::npos) << id << " kept twice";
    }
}

}  // namespace
}  // namespace tolvin::testing
