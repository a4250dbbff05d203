/*
 * Checks how plan usage percentages get from a history file to the feed's windows, using files in
 * temporary folders. The newest history sample supplies the reading shown and is also kept in a
 * small store, which answers when the history has no sample. The overlay then lays a reading over
 * an estimated window and decides its near-limit flag from the value and its age. The tests also
 * cover a reason string read from Claude Code's config file and the size bound on all three
 * documents. Samples and stored readings carry milliseconds, while readings in use and the clock
 * passed in carry seconds.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/files/whole_file.h"
#include "daemon/windows/authoritative_overlay.h"
#include "daemon/windows/authority_reading.h"
#include "daemon/windows/claude_config.h"
#include "plan_usage/plan_usage_history.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using PlanUsageHistory::Reading;
using PlanUsageHistory::ReadingPair;
using testing::ScopedEnv;
using testing::TempDir;

// A window whose reset has passed is over: it has no reading until a new one comes, and the
// reading kept beside the history does not stand in for it.
TEST(PlanUsageHistoryTest, AWindowPastItsResetHasNoReading) {
    constexpr std::int64_t kSampled = 1'797'249'000;  // seconds
    constexpr double kNow = kSampled + 600;
    struct Case {
        const char* what;
        std::optional<std::int64_t> fhResetsAt;
        std::optional<std::int64_t> sdResetsAt;
        bool session;
        bool week;
    };
    const std::int64_t now = static_cast<std::int64_t>(kNow);
    // The boundary is the third case: a reset equal to now already counts as passed, while now + 1
    // is still open. With no reset named there is nothing to expire, so both windows keep their
    // reading.
    for (const Case& c : {
             Case{"both ahead", now + 1, now + 86400, true, true},
             Case{"five hours passed a moment ago", now - 18, now + 86400, false, true},
             Case{"five hours passed exactly now", now, now + 86400, false, true},
             Case{"both passed", now - 78, now - 60, false, false},
             Case{"no resets named (the vendor's samples)", std::nullopt, std::nullopt, true,
                  true},
         }) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.write(
            "plan-usage-history.json",
            PlanUsageHistory::encode({{kSampled * 1000, 95, 96, c.fhResetsAt, c.sdResetsAt}}));
        // The store holds the same instant and the same 95 and 96 as the sample, so a fallback to
        // it would show up as a reading in a window expected to be empty.
        const std::string store = dir.write("authority-last.json",
                                            R"({"t":1797249000000,"fh":95,"sd":96})");
        const auto shown = AuthorityReadingSource::fromHistory(
            PlanUsageHistory::latestOpen(path, kNow), store);
        // Even with both windows over, the result itself is present and holds two empty readings;
        // it is the windows inside that go missing, each on its own.
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->session.has_value(), c.session);
        EXPECT_EQ(shown->week.has_value(), c.week);
        // The plain lookup takes no clock and ignores resets, so it returns both readings in every
        // case, with the sample's milliseconds turned back into seconds.
        EXPECT_EQ(PlanUsageHistory::latest(path), (ReadingPair{Reading{95, kSampled}, Reading{96, kSampled}}))
            << "the newest sample itself is unchanged";
    }
}

// Builds a one-sample history without reset times, with t in milliseconds. std::to_string writes a
// double with six decimals, so 50 becomes 50.000000, which is still a valid JSON number.
std::string historyWith(std::int64_t t, double fh, double sd) {
    return R"({"samples":[{"t":)" + std::to_string(t) + R"(,"u":{"fh":)" + std::to_string(fh) +
           R"(,"sd":)" + std::to_string(sd) + "}}]}";
}

struct SourceCase {
    std::string name;
    std::optional<std::string> history;
    std::optional<AuthorityLastStore::Persisted> storeBefore;
    std::optional<ReadingPair> shown;
    std::optional<AuthorityLastStore::Persisted> storeAfter;
};

TEST(AuthorityReadingSourceTest, HistoryWinsAndOnlyANewerReadingIsStored) {
    // The sample's 2,000,500 ms becomes 2000.5 s, so the half second must survive the conversion.
    const ReadingPair fromHistory{Reading{50, 2000.5}, Reading{70, 2000.5}};
    const AuthorityLastStore::Persisted newest{2'000'500, 50, 70};
    // Stores present beforehand hold percentages unlike the history's 50 and 70, so a wrongful
    // overwrite is visible even in the case where both instants are equal.
    const std::vector<SourceCase> cases{
        {"no store yet: created", historyWith(2'000'500, 50, 70), std::nullopt, fromHistory,
         newest},
        {"older store: replaced",
         historyWith(2'000'500, 50, 70),
         {{1000, 1, 2}},
         fromHistory,
         newest},
        {"same instant: left alone",
         historyWith(2'000'500, 50, 70),
         {{2'000'500, 1, 2}},
         fromHistory,
         {{2'000'500, 1, 2}}},
        {"later store: history still shown, store kept",
         historyWith(2'000'500, 50, 70),
         {{9'000'000, 1, 2}},
         fromHistory,
         {{9'000'000, 1, 2}}},
        {"empty history: the stored reading",
         R"({"samples":[]})",
         {{4'000'000, 3, 4}},
         ReadingPair{Reading{3, 4000}, Reading{4, 4000}},
         {{4'000'000, 3, 4}}},
        {"no history, no store", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string source = dir.str() + "/Claude/plan-usage-history.json";
        // In the case that creates the store, nothing has made app/nested yet, so saving has to
        // create the missing folders too.
        const std::string store = dir.str() + "/app/nested/authority-last.json";
        if (c.history) dir.write("Claude/plan-usage-history.json", *c.history);
        if (c.storeBefore) AuthorityLastStore::save(*c.storeBefore, store);
        // This call must come before the load below: besides returning the reading, it updates the
        // store, and that is what the second check looks at.
        EXPECT_EQ(AuthorityReadingSource::latest(source, store), c.shown) << c.name;
        EXPECT_EQ(AuthorityLastStore::load(store), c.storeAfter) << c.name;
    }
}

TEST(AuthorityLastStoreTest, CompactPrivateFileAndStrictReading) {
    TempDir dir;
    const std::string path = dir.str() + "/a/authority-last.json";
    AuthorityLastStore::save({1'700'000'000'123, 12.5, 99}, path);
    // Pins the exact bytes: keys in alphabetical order, no spaces, the whole percentage 99 written
    // as 99.0 and the time kept as an integer.
    EXPECT_EQ(readWholeFile(path), R"({"fh":12.5,"sd":99.0,"t":1700000000123})");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // In order: a missing field, a time given as a string, text that is not JSON, and JSON that is
    // not an object. Each one gives no reading at all, not a partial one.
    for (const char* bad : {R"({"t":1,"fh":2})", R"({"t":"1","fh":2,"sd":3})", "garbage", "[]"}) {
        dir.write("bad.json", bad);
        EXPECT_EQ(AuthorityLastStore::load(dir.str() + "/bad.json"), std::nullopt) << bad;
    }
}

struct OverlayCase {
    double value;
    double age;
    std::optional<bool> nearLimit;
};

TEST(AuthoritativeOverlayTest, NearLimitOnlyWhenHighAndFresh) {
    const double now = 1'800'000'000;
    // The value limit is inclusive and the age limit exclusive: 90.0 counts and 89.999 does not,
    // 1199.9 seconds is fresh and 1200 is not. A sample 60 seconds ahead of the clock has age -60
    // and counts as fresh.
    const std::vector<OverlayCase> cases{
        {90.0, 0, true},    {89.999, 0, std::nullopt}, {95, 1200, std::nullopt},
        {95, 1199.9, true}, {95, -60, true},           {100, 5000, std::nullopt},
    };
    FeedWindow estimated;
    estimated.burnValue = 4.5;
    // Starting from false tells a cleared flag from one left alone, since the cases that are not
    // near the limit expect no value at all.
    estimated.nearLimit = false;  // whatever it held, the overlay decides
    for (const auto& c : cases) {
        const FeedWindow out =
            AuthoritativeOverlay::overlay(estimated, {c.value, now - c.age}, now);
        EXPECT_EQ(out.nearLimit, c.nearLimit) << c.value << " at age " << c.age;
        ASSERT_TRUE(out.authoritativePct);
        EXPECT_EQ(out.authoritativePct->value, c.value);
        EXPECT_EQ(out.burnValue, 4.5);
    }
    // The quarter second must appear as .250 in the timestamp, so the fraction is kept to the
    // millisecond.
    const FeedWindow stamped = AuthoritativeOverlay::overlay({}, {10, 1'767'225'600.25}, now);
    EXPECT_EQ(stamped.authoritativePct->sampledAt, "2026-01-01T00:00:00.250Z");
}

TEST(AuthoritativeOverlayTest, ApplyNeverTouchesTheTopModelWeek) {
    const double now = 1'800'000'000;
    const AuthoritativeReading high{95, now};
    // The last reading is as high and fresh as the session's, so the untouched top-model window
    // below is not for want of a reading. The plain week gets none and stays as it was.
    const FeedWindows out = AuthoritativeOverlay::apply({}, now, high, std::nullopt, high);
    EXPECT_EQ(out.session.nearLimit, true);
    EXPECT_EQ(out.week, FeedWindow{});
    EXPECT_EQ(out.weekTopModel, FeedWindow{});
}

TEST(ClaudeConfigTest, ExtraUsageReasonOnlyWhenAString) {
    // An empty string is still a reason and differs from no value. The array case holds the key's
    // name as an element, which must not be taken for the key.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases{
        {R"({"cachedExtraUsageDisabledReason":"org_disabled"})", "org_disabled"},
        {R"({"cachedExtraUsageDisabledReason":""})", ""},
        {R"({"cachedExtraUsageDisabledReason":null})", std::nullopt},
        {R"({"cachedExtraUsageDisabledReason":3})", std::nullopt},
        {R"({"other":"x"})", std::nullopt},
        {R"(["cachedExtraUsageDisabledReason"])", std::nullopt},
        {"not json", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    // The default path depends on this variable, so a value set in the environment running the
    // tests would lead the reader away from the temporary home.
    const ScopedEnv configUnset("CLAUDE_CONFIG_DIR", nullptr);
    for (const auto& [file, reason] : cases) {
        TempDir home;
        if (file) home.write(".claude.json", *file);
        EXPECT_EQ(ClaudeConfig::extraUsageDisabledReason(ClaudeConfig::defaultPath(home.str())),
                  reason)
            << file.value_or("(no file)");
    }
}

// Claude Code run with CLAUDE_CONFIG_DIR set keeps its ".claude.json" in that folder, as it
// keeps its projects and settings, and writes none in the home folder.
TEST(ClaudeConfigTest, TheFileIsReadWhereClaudeCodeKeepsIt) {
    struct Case {
        const char* what;
        bool configFolderSet;
        const char* fileIn;  // "home" or "config"
        std::optional<std::string> reason;
    };
    for (const Case& c : {Case{"at home", false, "home", "org_disabled"},
                          Case{"in the config folder", true, "config", "org_disabled"},
                          Case{"at home, the config folder set", true, "home", std::nullopt}}) {
        TempDir dir;
        // Both folders exist in every case, so the choice between them cannot come from one being
        // absent.
        dir.write("home/.keep", "");
        dir.write("config/.keep", "");
        dir.write(std::string(c.fileIn) + "/.claude.json",
                  R"({"cachedExtraUsageDisabledReason":"org_disabled"})");
        const std::string config = dir.str() + "/config";
        const ScopedEnv configSet("CLAUDE_CONFIG_DIR",
                                  c.configFolderSet ? config.c_str() : nullptr);
        // The home folder is passed in each case, so the variable alone moves the lookup. In the
        // last case the file at home goes unread, as there is no falling back to it.
        EXPECT_EQ(
            ClaudeConfig::extraUsageDisabledReason(ClaudeConfig::defaultPath(dir.str() + "/home")),
            c.reason)
            << c.what;
    }
}

struct OversizedCase {
    std::string name;
    std::string document;  // what the reader would use were it small enough
    std::function<bool(const std::string& path)> used;
};

TEST(OutsideDocumentsTest, AnOversizedFileIsSkippedWithOneLine) {
    // A year of minute samples is tens of megabytes; a file past the bound (a gigabyte history
    // cost a gigabyte every second) is left unread, as a file that does not decode.
    const std::vector<OversizedCase> cases{
        {"plan-usage history", historyWith(2'000'500, 50, 70),
         [](const std::string& path) { return PlanUsageHistory::latest(path).has_value(); }},
        {"authority store", R"({"t":1,"fh":2,"sd":3})",
         [](const std::string& path) { return AuthorityLastStore::load(path).has_value(); }},
        {".claude.json", R"({"cachedExtraUsageDisabledReason":"org_disabled"})",
         [](const std::string& path) {
             return ClaudeConfig::extraUsageDisabledReason(path).has_value();
         }},
    };
    // Trailing spaces are legal JSON whitespace, so the padded document would still decode.
    // Padding as long as the bound plus the document itself puts the file just past it, leaving
    // size as the one ground for refusal.
    const std::string padding(static_cast<std::size_t>(kMaxOutsideDocumentBytes), ' ');
    for (const auto& c : cases) {
        TempDir dir;
        const std::string small = dir.write("small.json", c.document);
        const std::string large = dir.write("large.json", c.document + padding);
        // Shows that the document is usable when small; without this, the refusal below could come
        // from a bad document. It runs before stderr is captured, so the message compared belongs
        // to the large file alone.
        EXPECT_TRUE(c.used(small)) << c.name;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(c.used(large)) << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "tolvind: skipped " + large + ": larger than 64 MiB\n")
            << c.name;
    }
}

}  // namespace
}  // namespace tolvin
