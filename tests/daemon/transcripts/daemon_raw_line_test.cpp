/*
 * Runs JSON lines through DaemonRawLineDecoder and checks which ones decode, and to what. Two
 * rules stand against each other: a wrong type in a named field such as type or usage refuses the
 * whole line, while an odd message content only leaves the content empty. Content arrives in one
 * of two forms, as a list of blocks or as plain text in contentText. Within a test one decoder
 * serves several lines in turn, so reuse after a success, a failure or a release of memory is
 * covered as well.
 */
#include "daemon/transcripts/daemon_raw_line.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tolvin {
namespace {

TEST(DaemonRawLineTest, DecodesTheNamedKeysAndIgnoresTheRest) {
    DaemonRawLineDecoder decoder;
    const auto empty = decoder.decode("{}");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->type || empty->message || empty->timestamp);

    // Keys that the decoder does not name may hold values of any shape, here a number and a nested
    // object.
    const auto other = decoder.decode(R"({"type":"queue-operation","operation":7,"x":{"y":[1]}})");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->type, "queue-operation");

    // The counts come in several spellings: 2.0 is taken as the whole number 2, and a null count
    // reads as absent. The image's media_type is a number, which does no harm because the block is
    // still decoded.
    const auto line = decoder.decode(
        R"({"type":"assistant","timestamp":"2026-01-01T00:00:00Z","sessionId":"s","cwd":"/w/p",)"
        R"("requestId":"r","isApiErrorMessage":false,"error":"e","aiTitle":"t","customTitle":"c",)"
        R"("lastPrompt":"l","message":{"model":"m","usage":{"input_tokens":1,"output_tokens":2.0,)"
        R"("cache_read_input_tokens":3,"cache_creation_input_tokens":4,"cache_creation":)"
        R"({"ephemeral_5m_input_tokens":5,"ephemeral_1h_input_tokens":null}},"content":[)"
        R"({"type":"text","text":"hi"},{"type":"image","source":{"data":"QUJD","media_type":1}},)"
        R"({"type":"tool_use","id":"x","name":"Read","input":{}}]}})");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->requestId, "r");
    // Compares with a present false; an absent flag would not be equal to it.
    EXPECT_EQ(line->isApiErrorMessage, false);
    EXPECT_EQ(line->lastPrompt, "l");
    const DaemonRawUsage& usage = *line->message->usage;
    EXPECT_EQ(usage.output_tokens, 2);
    EXPECT_EQ(usage.cache_creation->ephemeral_5m_input_tokens, 5);
    EXPECT_FALSE(usage.cache_creation->ephemeral_1h_input_tokens);
    ASSERT_EQ(line->message->content->size(), 3u);
    EXPECT_EQ((*line->message->content)[1].source->data, "QUJD");
    EXPECT_EQ((*line->message->content)[2].type, "tool_use");
    // Content given as a list must not also fill contentText.
    EXPECT_FALSE(line->message->contentText);
}

// What one shape of content should leave behind. When both flags are false the content was
// dropped, yet the line itself still decodes.
struct ContentCase {
    const char* content;
    bool hasBlocks;
    // Compared only when hasBlocks is true, since otherwise there is no list to measure.
    std::size_t blockCount;
    bool hasText;
};

// GoogleTest finds this by the argument's namespace and prints the JSON in place of the struct's
// raw bytes.
void PrintTo(const ContentCase& c, std::ostream* os) {
    *os << c.content;
}

class DaemonRawContentTest : public ::testing::TestWithParam<ContentCase> {};

TEST_P(DaemonRawContentTest, ContentNeverFailsTheLine) {
    const ContentCase& c = GetParam();
    DaemonRawLineDecoder decoder;
    const auto line = decoder.decode(std::string(R"({"message":{"content":)") + c.content + "}}");
    // Must stop the test on failure, because the lines below dereference the result.
    ASSERT_TRUE(line) << c.content;
    EXPECT_EQ(line->message->content.has_value(), c.hasBlocks) << c.content;
    if (c.hasBlocks) {
        EXPECT_EQ(line->message->content->size(), c.blockCount);
    }
    EXPECT_EQ(line->message->contentText.has_value(), c.hasText) << c.content;
}

// An empty list counts as having blocks, with 0 of them. One bad block drops the whole list: text
// 5, a bare string or a source that is not an object leaves neither blocks nor text.
INSTANTIATE_TEST_SUITE_P(
    Shapes, DaemonRawContentTest,
    ::testing::Values(ContentCase{R"("plain")", false, 0, true},
                      ContentCase{R"([{"type":"text","text":"a"},{"type":"text","text":"b"}])",
                                  true, 2, false},
                      ContentCase{"[]", true, 0, false},
                      ContentCase{R"([{"type":"text","text":5}])", false, 0, false},
                      ContentCase{R"(["plain"])", false, 0, false},
                      ContentCase{R"([{"type":"image","source":"x"}])", false, 0, false},
                      ContentCase{"12", false, 0, false}, ContentCase{"{}", false, 0, false},
                      ContentCase{"null", false, 0, false}));

TEST(DaemonRawLineTest, ADecoderThatGaveBackALongLinesMemoryStillDecodes) {
    DaemonRawLineDecoder decoder;
    // The text alone fills kKeptCapacity, so with the JSON around it the line is longer than the
    // limit passed to releaseMemoryAbove.
    const std::string text(DaemonRawLineDecoder::kKeptCapacity, 'a');
    const auto longLine = decoder.decode(R"({"type":"user","aiTitle":")" + text + R"("})");
    ASSERT_TRUE(longLine);
    EXPECT_EQ(longLine->aiTitle, text);
    decoder.releaseMemoryAbove(DaemonRawLineDecoder::kKeptCapacity);
    const auto next = decoder.decode(R"({"type":"assistant","requestId":"r"})");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->requestId, "r");
}

TEST(DaemonRawLineTest, WrongTypesFailTheWholeLine) {
    DaemonRawLineDecoder decoder;
    // Counts must be whole, not negative and within range: "12", 12.5, 1e30 and -1 all fail,
    // although 2.0 passes elsewhere. The top level must be a complete object, so a list, a string,
    // a cut-off object and empty input fail too.
    for (const char* bad : {
             R"({"message":{"usage":{"input_tokens":"12"}}})",
             R"({"message":{"usage":{"input_tokens":12.5}}})",
             R"({"message":{"usage":{"input_tokens":1e30}}})",
             // A negative count is out of range, as in the meter, so the two agree on today.
             R"({"message":{"usage":{"output_tokens":-1000000}}})",
             R"({"message":{"usage":{"cache_creation":{"ephemeral_1h_input_tokens":-1}}}})",
             R"({"message":{"usage":{"cache_creation":{"ephemeral_5m_input_tokens":true}}}})",
             R"({"message":{"usage":[]}})",
             R"({"message":"text"})",
             R"({"message":{"model":3}})",
             R"({"isApiErrorMessage":1})",
             R"({"type":5})",
             R"({"timestamp":{}})",
             R"({"requestId":false})",
             R"([{"type":"user"}])",
             "not json",
             R"({"type":"user")",
             "\"text\"",
             "",
         }) {
        EXPECT_FALSE(decoder.decode(bad)) << bad;
    }
    // Null stands for absent, both for a count and for the whole message. The last number is the
    // largest signed 64-bit value and must still fit.
    for (const char* fine : {
             R"({"message":{"usage":{"input_tokens":null}}})",
             R"({"message":null})",
             R"({"message":{"usage":{"input_tokens":9223372036854775807}}})",
         }) {
        EXPECT_TRUE(decoder.decode(fine)) << fine;
    }
}

}  // namespace
}  // namespace tolvin
