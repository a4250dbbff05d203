#include "status_line/status_line_input.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "status_line/status_line_text.h"

namespace tolvin {
namespace {

using PlanUsageRecorder::Observation;
using PlanUsageRecorder::WindowReading;

struct InputCase {
    std::string name;
    std::string text;
    std::optional<Observation> observation;
};

std::string nested(std::size_t depth) {
    return "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST(StatusLineInputTest, ReadsEachWindowOnItsOwnAndRefusesWhatIsNotClaudeCodes) {
    const std::string both =
        R"({"model":{"id":"x"},"rate_limits":{"five_hour":{"used_percentage":42,"resets_at":1797286073},)"
        R"("seven_day":{"used_percentage":17.5,"resets_at":1797578873}}})";
    const std::vector<InputCase> cases{
        {"both windows", both,
         Observation{WindowReading{42, 1797286073}, WindowReading{17.5, 1797578873}}},
        {"one window", R"({"rate_limits":{"seven_day":{"used_percentage":3,"resets_at":5}}})",
         Observation{std::nullopt, WindowReading{3, 5}}},
        {"an API-key login has no rate_limits", R"({"session_id":"s","cost":{"total_cost_usd":1}})",
         Observation{}},
        {"100 stays 100, -10 is nothing used",
         R"({"rate_limits":{"five_hour":{"used_percentage":100},"seven_day":{"used_percentage":-10}}})",
         Observation{WindowReading{100, std::nullopt}, WindowReading{0, std::nullopt}}},
        {"a percent that is not a number drops its window",
         R"({"rate_limits":{"five_hour":{"used_percentage":"42"},"seven_day":{"used_percentage":true}}})",
         Observation{}},
        {"a fractional reset is left out, the percent stays",
         R"({"rate_limits":{"five_hour":{"used_percentage":1,"resets_at":1.5}}})",
         Observation{WindowReading{1, std::nullopt}, std::nullopt}},
        {"a reset of 1e300 or a text is left out, the percent stays",
         R"({"rate_limits":{"five_hour":{"used_percentage":1,"resets_at":1e300},)"
         R"("seven_day":{"used_percentage":2,"resets_at":"1797286073"}}})",
         Observation{WindowReading{1, std::nullopt}, WindowReading{2, std::nullopt}}},
        {"rate_limits of another type", R"({"rate_limits":[1]})", Observation{}},
        {"a lone high surrogate reads as U+FFFD",
         R"({"model":{"display_name":"cut \ud800"},"rate_limits":{"five_hour":{"used_percentage":42,"resets_at":5}}})",
         Observation{WindowReading{42, 5}, std::nullopt}},
        {"a lone low surrogate, and a high one before another high one",
         R"({"a":"\udc00 \ud800\ud83d\ude00","rate_limits":{"seven_day":{"used_percentage":3}}})",
         Observation{std::nullopt, WindowReading{3, std::nullopt}}},
        {"an escaped backslash before u is no escape",
         R"({"a":"\\ud800","rate_limits":{"seven_day":{"used_percentage":3}}})",
         Observation{std::nullopt, WindowReading{3, std::nullopt}}},
        {"a surrogate escape cut off at the end is still refused", R"({"a":"\ud80)", std::nullopt},
        {"garbage", "not json {", std::nullopt},
        {"not an object", "[1,2]", std::nullopt},
        {"two objects", "{} {}", std::nullopt},
        {"nesting past the limit", nested(300), std::nullopt},
        {"more than a mebibyte", "{\"x\":\"" + std::string(2u << 20, 'a') + "\"}", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusLineInput::decode(c.text), c.observation) << c.name;
    }
}

// The session and its transcript come with the windows; either of another type is absent.
TEST(StatusLineInputTest, ReadsTheSessionAndItsTranscriptPath) {
    using StatusLineInput::Input;
    const std::string limits = R"("rate_limits":{"seven_day":{"used_percentage":3,"resets_at":5}})";
    EXPECT_EQ(StatusLineInput::read(R"({"session_id":"s1","transcript_path":"/p/s1.jsonl",)" +
                                    limits + "}"),
              (Input{Observation{std::nullopt, WindowReading{3, 5}}, "s1", "/p/s1.jsonl"}));
    EXPECT_EQ(StatusLineInput::read(R"({"session_id":7,"transcript_path":["/p"],)" + limits + "}"),
              (Input{Observation{std::nullopt, WindowReading{3, 5}}, std::nullopt, std::nullopt}));
    EXPECT_EQ(StatusLineInput::read("[]"), std::nullopt);
}

TEST(StatusLineTextTest, WindowsAndDollarsInTheBoardsWords) {
    EXPECT_EQ(StatusLineText::line(42, 17, std::nullopt), "5h 42% \u00b7 7d 17%");
    EXPECT_EQ(StatusLineText::line(42.5, 0.4, 1234.567),
              "5h 43% \u00b7 7d 0% \u00b7 $1,234.57 avoidable today");
    EXPECT_EQ(StatusLineText::line(std::nullopt, 100, 0), "7d 100% \u00b7 $0.00 avoidable today");
    EXPECT_EQ(StatusLineText::line(std::nullopt, std::nullopt, 0.84), "$0.84 avoidable today");
    EXPECT_EQ(StatusLineText::line(std::nullopt, std::nullopt, std::nullopt), "");
    EXPECT_EQ(StatusLineText::line(60, 80, 0.84, {"opus", "sonnet"}),
              "5h 60% \u00b7 7d 80% \u00b7 7d opus 100% \u00b7 7d sonnet 100% \u00b7 $0.84 "
              "avoidable today");
}

}  // namespace
}  // namespace tolvin
