#include "meter/digest_segment.h"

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
    for (MeterEngine::TextRef id : segment.sessionIds) out << "session " << segment.text(id) << "\n";
    std::vector<ToolUseDigest> uses;
    std::vector<ToolResultDigest> results;
    for (const MeterEngine::CompactLine& compact : segment.lines) {
        const LineDigest line = MeterEngine::expandLine(segment, compact, uses, results);
        out << fmt::format("{} {} {} req={} model={} text={} typed={} images={}/{}",
                           static_cast<int>(line.kind), compact.lineNumber, line.timestamp,
                           line.requestId, line.model, line.textLength,
                           line.typedBytes.value_or(-1), line.imageCount, line.imageTokens);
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
        R"({"type":"user","sessionId":"s)" "\xFF" R"(","timestamp":"2026-08-05T10:00:00Z",)"
        R"("message":{"content":"caf)" "\xE9" R"( au lait"}})",
        // Names, ids and text lengths, and a tool result's bytes.
        R"({"type":"assistant","requestId":"req)" "\xC0\x80" R"(","message":{"model":"m)" "\xFE"
        R"(","content":[{"type":"text","text":"x)" "\xF8\x88\x80\x80\x80" R"(y"},)"
        R"({"type":"tool_use","id":"t1","name":"Bash","input":{"command":"ls )" "\xFF" R"("}}],)"
        R"("usage":{"input_tokens":3,"output_tokens":4}}})",
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1",)"
        R"("content":"out)" "\xED\xA0\x80" R"("}]}})",
        // Lines that decode neither way: a stray byte outside a string, a truncated string.
        "{\"type\":\"user\",\xFF\"message\":{}}",
        R"({"type":"user","message":{"content":"ab)" "\xFF",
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

}  // namespace
}  // namespace tolvin::testing
