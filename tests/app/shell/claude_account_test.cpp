#include "app/shell/claude_account.h"

#include <gtest/gtest.h>

#include "app/shell/effective_plan.h"
#include "support/oversized_file_system.h"
#include "support/temp_dir.h"

namespace tolvin::shellapp {
namespace {

using testing::TempDir;

ClaudeAccountInfo readText(const char* text) {
    TempDir dir;
    return ClaudeAccountReader::read(dir.write(".claude.json", text), RealFileSystem::shared());
}

TEST(ClaudeAccountReader, ReadsTheAccountBlockAndApprovedKeys) {
    const auto info = readText(R"({
        "oauthAccount": {"organizationRateLimitTier": "default_claude_max_5x",
                         "subscriptionCreatedAt": "2025-03-15T10:20:30.123Z",
                         "billingType": "stripe_subscription", "other": 1},
        "customApiKeyResponses": {"approved": ["k"], "rejected": []}})");
    EXPECT_EQ(info, (ClaudeAccountInfo{"default_claude_max_5x", "2025-03-15T10:20:30.123Z", true,
                                       true, "stripe_subscription", true}));
}

TEST(ClaudeAccountReader, UnusableFilesAndWrongTypes) {
    TempDir dir;
    EXPECT_EQ(ClaudeAccountReader::read(dir.str() + "/missing", RealFileSystem::shared()),
              ClaudeAccountInfo{});
    for (const char* unusable : {"", "not json", "[]", "\"text\""}) {
        EXPECT_EQ(readText(unusable), ClaudeAccountInfo{}) << unusable;
    }
    const auto wrongTypes = readText(R"({"oauthAccount": {"organizationRateLimitTier": 5,
        "billingType": null}, "customApiKeyResponses": {"approved": {}}})");
    EXPECT_EQ(wrongTypes,
              (ClaudeAccountInfo{std::nullopt, std::nullopt, true, true, std::nullopt, false}));
    EXPECT_FALSE(readText(R"({"oauthAccount": null})").oauthAccountPresent);
}

// The file grows with every project's history. One of a gigabyte is never read, also when it
// was small at a look at its size and grew before the read (a file swapped in between): the
// read itself stops at the bound.
TEST(ClaudeAccountReader, AnOversizedFileIsNeverRead) {
    struct GrownSinceItsSizeWasAsked final : testing::ForwardingFileSystem {
        mutable int reads = 0;
        std::optional<FileAttributes> attributes(const std::string&) const override {
            return FileAttributes{1024, std::nullopt, std::nullopt};
        }
        std::optional<std::string> readFile(const std::string& path) const override {
            ++reads;
            return real().readFile(path);
        }
        BoundedRead readFileUpTo(const std::string&, std::int64_t) const override {
            return {std::nullopt, true};
        }
    };
    TempDir dir;
    const std::string path = dir.write(".claude.json", R"({"oauthAccount": {}})");
    const testing::OversizedFileSystem huge(".claude.json");
    const GrownSinceItsSizeWasAsked grown;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ClaudeAccountReader::read(path, huge), ClaudeAccountInfo{});
    EXPECT_EQ(ClaudeAccountReader::read(path, grown), ClaudeAccountInfo{});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), testing::skippedForItsSize(path));
    EXPECT_EQ(huge.reads, 0);
    EXPECT_EQ(grown.reads, 0);
}

TEST(CashState, FollowsTheAccountFactsAndTheOverride) {
    struct Case {
        const char* file;
        std::optional<Plan> override;
        bool cash;
        std::optional<std::string> plan;
    };
    const Case cases[] = {
        {nullptr, std::nullopt, false, std::nullopt},
        {nullptr, Plan::max5x, false, "MAX 5X"},
        {nullptr, Plan::apiKey, true, "API KEY"},
        {R"({})", std::nullopt, true, "API KEY"},
        {R"({"oauthAccount": null})", std::nullopt, true, "API KEY"},
        {R"({"oauthAccount": {"billingType": "stripe_subscription"},
             "customApiKeyResponses": {"approved": ["k"]}})",
         std::nullopt, false, std::nullopt},
        {R"({"oauthAccount": {}, "customApiKeyResponses": {"approved": []}})", std::nullopt, false,
         std::nullopt},
        {R"({"oauthAccount": {}, "customApiKeyResponses": {"approved": ["k"]}})", std::nullopt,
         true, "API KEY"},
        {R"({"oauthAccount": {"organizationRateLimitTier": "default_claude_pro"}})", Plan::apiKey,
         true, "API KEY"},
        {R"({"oauthAccount": {"organizationRateLimitTier": "default_claude_pro"}})", std::nullopt,
         false, "PRO"},
    };
    for (const auto& c : cases) {
        const auto account = c.file ? readText(c.file) : ClaudeAccountInfo{};
        const bool cash = EffectivePlan::isCashState(c.override, account);
        EXPECT_EQ(cash, c.cash) << (c.file ? c.file : "no file");
        EXPECT_EQ(EffectivePlan::displayText(c.override, account.organizationRateLimitTier, cash),
                  c.plan)
            << (c.file ? c.file : "no file");
    }
}

TEST(DerivedPlan, ChipTextOfRateLimitTiers) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"default_claude_max_20x", "MAX 20X"},
        {"default_claude_max_5x", "MAX 5X"},
        {"default_claude_pro", "PRO"},
        {"default_claude_team", "TEAM"},
        {"enterprise", "ENTERPRISE"},
        {"default_claude_", ""},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [tier, text] : cases) {
        EXPECT_EQ(DerivedPlan::chipText(tier), text) << tier.value_or("none");
    }
}

}  // namespace
}  // namespace tolvin::shellapp
