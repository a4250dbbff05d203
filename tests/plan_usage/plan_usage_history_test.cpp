#include "plan_usage/plan_usage_history.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tolvin {
namespace {

using PlanUsageHistory::Reading;
using PlanUsageHistory::ReadingPair;
using PlanUsageHistory::WeekSample;
using testing::TempDir;

struct HistoryCase {
    std::string name;
    std::optional<std::string> file;  // nothing: no file at all
    std::optional<ReadingPair> latest;
};

TEST(PlanUsageHistoryTest, NewestSampleOrNothingForAnyFault) {
    const std::vector<HistoryCase> cases{
        {"newest by instant, not by place",
         R"({"version":1,"samples":[{"t":2000,"u":{"fh":20,"sd":40}},{"t":1500,"u":{"fh":15,"sd":30}}]})",
         ReadingPair{Reading{20, 2}, Reading{40, 2}}},
        {"the first of equal newest wins",
         R"({"samples":[{"t":1000,"u":{"fh":1,"sd":2}},{"t":3000,"u":{"fh":7.5,"sd":8},"x":0},{"t":3000,"u":{"fh":9,"sd":9}}]})",
         ReadingPair{Reading{7.5, 3}, Reading{8, 3}}},
        {"null version and other keys are fine",
         R"({"version":null,"other":[1],"samples":[{"t":1234,"u":{"fh":1,"sd":2,"zz":3}}]})",
         ReadingPair{Reading{1, 1.234}, Reading{2, 1.234}}},
        {"no samples", R"({"samples":[]})", std::nullopt},
        {"a text version spoils the file",
         R"({"version":"2","samples":[{"t":1,"u":{"fh":1,"sd":2}}]})", std::nullopt},
        {"one sample without usage spoils the file",
         R"({"samples":[{"t":1,"u":{"fh":1,"sd":2}},{"t":2}]})", std::nullopt},
        {"a fractional instant", R"({"samples":[{"t":1.5,"u":{"fh":1,"sd":2}}]})", std::nullopt},
        {"a Boolean percent", R"({"samples":[{"t":1,"u":{"fh":true,"sd":2}}]})", std::nullopt},
        {"a sample that is not an object", R"({"samples":[{"t":1,"u":{"fh":1,"sd":2}},3]})",
         std::nullopt},
        {"samples that are not a list", R"({"samples":{"t":1}})", std::nullopt},
        {"no samples key", R"({"version":1})", std::nullopt},
        {"not JSON", "{\"samples\":", std::nullopt},
        {"top level not an object", "[]", std::nullopt},
        {"no file", std::nullopt, std::nullopt},
        {"Tolvin's own sample names when it was answered",
         R"({"samples":[{"a":1500,"r":{"fh":9,"sd":99},"t":2000,"u":{"fh":20,"sd":40}}]})",
         ReadingPair{Reading{20, 2}, Reading{40, 2}, 1.5}},
        {"an answer instant of another shape: read as the vendor's file, without it",
         R"({"samples":[{"a":"soon","r":{"fh":9},"t":2000,"u":{"fh":20,"sd":40}}]})",
         ReadingPair{Reading{20, 2}, Reading{40, 2}}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.str() + "/plan-usage-history.json";
        if (c.file) dir.write("plan-usage-history.json", *c.file);
        EXPECT_EQ(PlanUsageHistory::latest(path), c.latest) << c.name;
    }
}

TEST(PlanUsageHistoryTest, WeekHistoryKeepsTheFileOrder) {
    TempDir dir;
    const std::string path = dir.write(
        "h.json",
        R"({"samples":[{"t":5000,"u":{"fh":1,"sd":50}},{"t":1000,"u":{"fh":1,"sd":10}}]})");
    EXPECT_EQ(PlanUsageHistory::sdHistory(path), (std::vector<WeekSample>{{5, 50}, {1, 10}}));
    const std::string empty = dir.write("e.json", R"({"samples":[]})");
    EXPECT_EQ(PlanUsageHistory::sdHistory(empty), std::vector<WeekSample>{});
    EXPECT_EQ(PlanUsageHistory::sdHistory(dir.str() + "/none.json"), std::nullopt);
}

// The feed asks for the vendor's history and Tolvin's own in turn at every assembly; each must
// stay decoded while its file is unchanged, or a long history is decoded twice a second.
TEST(PlanUsageHistoryTest, BothHistoriesStayDecodedWhenAskedInTurn) {
    TempDir dir;
    const std::string sample = R"({"samples":[{"t":1000,"u":{"fh":1,"sd":10}}]})";
    const std::string vendor = dir.write("vendor.json", sample);
    const std::string own = dir.write("own.json", sample);
    const std::string missing = dir.str() + "/none.json";
    // A version is kept only once it is a moment old.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const auto firstVendor = PlanUsageHistory::weekHistory(vendor);
    const auto firstOwn = PlanUsageHistory::weekHistory(own);
    ASSERT_NE(firstVendor, nullptr);
    ASSERT_NE(firstOwn, nullptr);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(PlanUsageHistory::weekHistory(missing), nullptr);
        EXPECT_EQ(PlanUsageHistory::weekHistory(vendor), firstVendor);
        EXPECT_EQ(PlanUsageHistory::weekHistory(own), firstOwn);
    }
}

TEST(PlanUsageHistoryTest, DefaultPathUnderTheConfigFolder) {
    EXPECT_EQ(PlanUsageHistory::defaultPath("/cfg", "/home/u"),
              "/cfg/Claude/plan-usage-history.json");
    EXPECT_EQ(PlanUsageHistory::defaultPath("rel", "/home/u"),
              "/home/u/.config/Claude/plan-usage-history.json");
    EXPECT_EQ(PlanUsageHistory::defaultPath(nullptr, "/home/u"),
              "/home/u/.config/Claude/plan-usage-history.json");
}

}  // namespace
}  // namespace tolvin
