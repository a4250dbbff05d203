#include "daemon/run_counter/model_manager_log_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvin {
namespace {

TEST(ModelManagerLogParserTest, CountsEventsThatBeginWithTheRequestMessage) {
    EXPECT_EQ(ModelManagerLogParser::countRuns(
                  std::vector<LogEventRecord>{{"Received request 7 from client"},
                                              {"Received request"},
                                              {"Received requests"},
                                              {" Received request"},
                                              {"received request"},
                                              {"Received reques"},
                                              {""},
                                              {"Finished request 7"}}),
              3);
    EXPECT_EQ(ModelManagerLogParser::countRuns(std::vector<LogEventRecord>{}), 0);
}

struct OutputCase {
    std::string output;
    std::optional<std::int64_t> runs;
};

class LogShowOutputTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(LogShowOutputTest, DecodesTheWholeOutputOrNothing) {
    EXPECT_EQ(ModelManagerLogParser::countRuns(std::string_view(GetParam().output)),
              GetParam().runs)
        << GetParam().output;
}

INSTANTIATE_TEST_SUITE_P(
    RecordedOutputs, LogShowOutputTest,
    ::testing::Values(
        OutputCase{"[]", 0}, OutputCase{" [ ]\n", 0},
        OutputCase{R"([{"eventMessage":"Received request 1","subsystem":"com.x","processID":412,
                       "timestamp":"2026-03-05 14:07:09.123456+0100"},
                      {"eventMessage":"Loaded asset"},
                      {"eventMessage":"Received request 2","eventMessage2":5}])",
                   2},
        // Not at the very first character, or in another case: not a run.
        OutputCase{R"([{"eventMessage":" Received request"},{"eventMessage":"received request"},
                      {"eventMessage":"\nReceived request"}])",
                   0},
        // One bad event fails the whole output.
        OutputCase{R"([{"eventMessage":"Received request"},{"subsystem":"com.x"}])", std::nullopt},
        OutputCase{R"([{"eventMessage":null}])", std::nullopt},
        OutputCase{R"([{"eventMessage":12}])", std::nullopt},
        OutputCase{R"([{"eventMessage":["Received request"]}])", std::nullopt},
        OutputCase{R"(["Received request"])", std::nullopt},
        OutputCase{R"([{"eventMessage":"Received request"}, null])", std::nullopt},
        // Not an array, or not JSON at all.
        OutputCase{"", std::nullopt}, OutputCase{"\n", std::nullopt},
        OutputCase{R"({"eventMessage":"Received request"})", std::nullopt},
        OutputCase{"null", std::nullopt},
        OutputCase{R"([{"eventMessage":"Received request"})", std::nullopt},
        OutputCase{"[] []", std::nullopt},
        OutputCase{"Timestamp  Thread  Type  Activity  PID  TTL\n", std::nullopt},
        OutputCase{"[{\"eventMessage\":\"Received request \xff\"}]", std::nullopt},
        OutputCase{std::string(1000, '[') + std::string(1000, ']'), std::nullopt}));

}  // namespace
}  // namespace tolvin
