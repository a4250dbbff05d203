/*
 * Checks how a model id finds its dollar rates and how a rate table is read from JSON. Resolving
 * goes in steps: ids that stand for no billable model are free, then the longest key that begins
 * the id wins, then an unmatched id is priced at an opus row and marked unknown. The loading tests
 * write a document to a temporary directory and read it back, expecting equality for whole tables
 * and an exception for broken ones.
 */
#include "meter/pricing/pricing.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tolvin {
namespace {

const PricingRate kOpus{5, 25, 0.5, 6.25, 10};
const PricingRate kSonnet{3, 15, 0.3, 3.75, 6};
const PricingRate kSonnet5{2, 10, 0.2, 2.5, 4};
const PricingRate kHaiku{1, 5, 0.1, 1.25, 2};
const PricingRate kFable{10, 50, 1, 12.5, 20};
const PricingRate kZero{};
// One value in all five fields keeps this row and the next unlike the list rates, so a result
// shows at once which table it came from.
const PricingRate kCustom{7, 7, 7, 7, 7};
const PricingRate kCatchAll{0.5, 0.5, 0.5, 0.5, 0.5};

TEST(PricingTest, ResolvesByLongestPrefix) {
    const PricingTable table = PricingTable::defaultTable();
    // Both claude-sonnet and claude-sonnet-5 begin this id; the longer key must win, or the input
    // rate would be 3 instead of 2.
    EXPECT_EQ(resolveRate("claude-sonnet-5-20260101", table).rate, *table.row("claude-sonnet-5"));
    EXPECT_EQ(resolveRate("claude-sonnet-4", table).rate, *table.row("claude-sonnet"));
    EXPECT_EQ(resolveRate("claude-haiku-4-5", table).rate, *table.row("claude-haiku"));
}

TEST(PricingTest, DefaultTableHoldsTheListRates) {
    const PricingTable table = PricingTable::defaultTable();
    // The whole map is compared, so a row added, dropped or repriced in the built-in table has to
    // be changed here too, and so does the note with its version text.
    EXPECT_EQ(table.rates, (std::map<std::string, PricingRate>{{"claude-fable", kFable},
                                                               {"claude-opus", kOpus},
                                                               {"claude-sonnet", kSonnet},
                                                               {"claude-sonnet-5", kSonnet5},
                                                               {"claude-haiku", kHaiku}}));
    EXPECT_EQ(table.note,
              "priced at Anthropic API list rates; for subscription users this is the list-rate "
              "value consumed, not cash paid; pricing table v2, 2026-08-17, adds sonnet-5 row");

    // Each read is a copy: changing one leaves the built-in table as it was.
    PricingTable changed = PricingTable::defaultTable();
    changed.rates.erase("claude-opus");
    changed.note = "changed";
    EXPECT_EQ(PricingTable::defaultTable(), table);
}

TEST(PricingTest, DefaultTableIsBuiltOnceForAllThreads) {
    // The slots exist before any thread starts, so each thread can write through a reference to
    // its own element without the vector moving it.
    std::vector<PricingTable> seen(8);
    {
        // A jthread joins when destroyed, so closing this scope waits for all eight writers before
        // the slots are read.
        std::vector<std::jthread> threads;
        for (auto& slot : seen)
            threads.emplace_back([&slot] { slot = PricingTable::defaultTable(); });
    }
    for (const auto& table : seen) EXPECT_EQ(table, PricingTable::defaultTable());
}

TEST(PricingTest, ResolvesEveryModelId) {
    const PricingTable builtIn = PricingTable::defaultTable();
    const PricingTable withCatchAll{{{"", kCatchAll}, {"claude-opus", kCustom}}, "n"};
    const PricingTable withoutOpus{{{"claude-sonnet", kCustom}}, "n"};
    const PricingTable ownOpus{{{"claude-opus", kCustom}, {"claude-haiku", kHaiku}}, "n"};
    const PricingTable empty{{}, "n"};
    // Gives the two free ids a price, which shows that the free check comes before the table
    // lookup.
    const PricingTable hostile{{{"", kCustom}, {"<synthetic>", kCustom}}, "n"};

    struct Case {
        const char* model;
        const PricingTable& table;
        PricingRate rate;
        bool isUnknown, isFree;
    };
    // claude-sonnet-4-5-20250929 does not begin with claude-sonnet-5, so it takes the
    // claude-sonnet row. claude-sonne is shorter than the keys it resembles and matches nothing,
    // and a trailing space is enough to stop <synthetic> from being free. An id caught by the
    // empty key counts as known.
    const Case cases[] = {
        // Free whatever the table holds.
        {"", builtIn, kZero, false, true},
        {"<synthetic>", builtIn, kZero, false, true},
        {"", hostile, kZero, false, true},
        {"<synthetic>", hostile, kZero, false, true},
        {"", empty, kZero, false, true},
        // Longest matching key.
        {"claude-sonnet-5-20260101", builtIn, kSonnet5, false, false},
        {"claude-sonnet-5", builtIn, kSonnet5, false, false},
        {"claude-sonnet-4", builtIn, kSonnet, false, false},
        {"claude-sonnet-4-5-20250929", builtIn, kSonnet, false, false},
        {"claude-sonnet", builtIn, kSonnet, false, false},
        {"claude-haiku-4-5", builtIn, kHaiku, false, false},
        {"claude-opus-5", builtIn, kOpus, false, false},
        {"claude-fable-1", builtIn, kFable, false, false},
        // Case-sensitive prefixes only.
        {"Claude-Sonnet-4", builtIn, kOpus, true, false},
        {"anthropic/claude-opus-5", builtIn, kOpus, true, false},
        {"claude-sonne", builtIn, kOpus, true, false},
        {"gpt-5", builtIn, kOpus, true, false},
        {" ", builtIn, kOpus, true, false},
        {"<synthetic> ", builtIn, kOpus, true, false},
        // The fall-back is the table's own opus row, else the built-in one.
        {"gpt-5", ownOpus, kCustom, true, false},
        {"claude-haiku-3", ownOpus, kHaiku, false, false},
        {"gpt-5", withoutOpus, kOpus, true, false},
        {"claude-opus-5", withoutOpus, kOpus, true, false},
        {"claude-opus-5", empty, kOpus, true, false},
        // An empty key matches every model id unless a longer key does.
        {"gpt-5", withCatchAll, kCatchAll, false, false},
        {"claude-opus-5", withCatchAll, kCustom, false, false},
        {"claude-sonnet-4", withCatchAll, kCatchAll, false, false},
    };
    for (const auto& c : cases) {
        const ResolvedRate resolved = resolveRate(c.model, c.table);
        EXPECT_EQ(resolved.rate, c.rate) << '"' << c.model << '"';
        EXPECT_EQ(resolved.isUnknown, c.isUnknown) << '"' << c.model << '"';
        EXPECT_EQ(resolved.isFree, c.isFree) << '"' << c.model << '"';
    }
}

TEST(PricingTest, MatchNamesTheWinningKey) {
    const PricingTable table{{{"", kCatchAll},
                              {"claude", kZero},
                              {"claude-sonnet", kSonnet},
                              {"claude-sonnet-5", kSonnet5}},
                             "n"};
    // An empty optional means that no key matched, while an empty string means that the empty key
    // did, so the two must stay apart. The check inside ties the returned rate to the row under
    // the returned key. Unlike resolveRate, match has no free ids and no opus fall-back.
    auto prefixOf = [&](std::string_view model) -> std::optional<std::string> {
        auto found = table.match(model);
        if (!found) return std::nullopt;
        EXPECT_EQ(found->rate, table.rates.at(found->prefix));
        return found->prefix;
    };
    EXPECT_EQ(prefixOf("claude-sonnet-5-1"), "claude-sonnet-5");
    EXPECT_EQ(prefixOf("claude-sonnet-4"), "claude-sonnet");
    EXPECT_EQ(prefixOf("claude-x"), "claude");
    EXPECT_EQ(prefixOf("other"), "");
    EXPECT_EQ(prefixOf(""), "");
    EXPECT_FALSE(PricingTable::defaultTable().match("gpt-5"));
    EXPECT_FALSE(PricingTable::defaultTable().match(""));
}

TEST(PricingTest, ReferenceRowIsTheTablesSonnetElseTheBuiltInOne) {
    EXPECT_EQ(referenceSonnetRow(PricingTable{{{"claude-sonnet", kCustom}}, "n"}), kCustom);
    // Only the exact key counts, not a longer one.
    EXPECT_EQ(referenceSonnetRow(PricingTable{{{"claude-sonnet-5", kCustom}}, "n"}), kSonnet);
    EXPECT_EQ(referenceSonnetRow(PricingTable{{}, "n"}), kSonnet);
}

class PricingLoadTest : public ::testing::Test {
  protected:
    // Every call uses the same file name, so a document has to be loaded before the next one is
    // written.
    std::string file(const std::string& contents) { return dir_.write("pricing.json", contents); }

    testing::TempDir dir_;
};

TEST_F(PricingLoadTest, LoadsAWholeTable) {
    nlohmann::json rates = nlohmann::json::object();
    for (const auto& [key, rate] : PricingTable::defaultTable().rates) {
        rates[key] = {{"input", rate.input},
                      {"output", rate.output},
                      {"cacheRead", rate.cacheRead},
                      {"write5m", rate.write5m},
                      {"write1h", rate.write1h}};
    }
    const nlohmann::json document = {{"rates", rates}, {"note", PricingTable::defaultTable().note}};
    EXPECT_EQ(PricingTable::load(file(document.dump(2))), PricingTable::defaultTable());

    // An empty note, an empty key and an extra member beside rates and note are all accepted, and
    // integers are read as rates just like 5.5.
    const PricingTable small = PricingTable::load(file(
        R"({"note":"","rates":{"":{"input":1,"output":2,"cacheRead":3,"write5m":4,"write1h":5.5}},
            "extra":true})"));
    EXPECT_EQ(small, (PricingTable{{{"", PricingRate{1, 2, 3, 4, 5.5}}}, ""}));
    EXPECT_EQ(PricingTable::load(file(R"({"rates":{},"note":"none"})")),
              (PricingTable{{}, "none"}));
}

TEST_F(PricingLoadTest, EncodedTablesLoadBackEqual) {
    // 0.1 and 1e-9 have no exact binary form, so they show that encoding keeps enough digits; the
    // accented note covers non-ASCII text, and the second table covers having no rows.
    const PricingTable tables[] = {PricingTable::defaultTable(), PricingTable{{}, ""},
                                   PricingTable{{{"", PricingRate{0.1, 0.2, 1e-9, 3.75, 6}}}, "caf\u00e9"}};
    for (const PricingTable& table : tables) {
        EXPECT_EQ(PricingTable::load(file(table.encode())), table) << table.note;
    }
}

TEST_F(PricingLoadTest, RejectsIncompleteOrMalformedTables) {
    const char* row = R"({"input":1,"output":2,"cacheRead":3,"write5m":4,"write1h":5})";
    auto withRow = [](const std::string& r) {
        return R"({"note":"n","rates":{"claude-opus":)" + r + "}}";
    };
    // From top to bottom: text that is not a JSON object, a missing or mistyped note or rates, a
    // row lacking one of its five rates, then values of the wrong type. A string or boolean is not
    // converted to a number, and 1e400 is rejected because it exceeds the range of a double.
    const std::string documents[] = {
        "",
        "not json",
        "[]",
        R"({"note":"n"})",
        std::string(R"({"rates":{"claude-opus":)") + row + "}}",
        std::string(R"({"rates":{"claude-opus":)") + row + R"(},"note":null})",
        std::string(R"({"rates":{"claude-opus":)") + row + R"(},"note":5})",
        R"({"note":"n","rates":[]})",
        withRow(R"({"output":2,"cacheRead":3,"write5m":4,"write1h":5})"),
        withRow(R"({"input":1,"cacheRead":3,"write5m":4,"write1h":5})"),
        withRow(R"({"input":1,"output":2,"write5m":4,"write1h":5})"),
        withRow(R"({"input":1,"output":2,"cacheRead":3,"write1h":5})"),
        withRow(R"({"input":1,"output":2,"cacheRead":3,"write5m":4})"),
        withRow(R"({"input":1,"output":2,"cacheRead":3,"write5m":4,"write1h":null})"),
        withRow(R"({"input":"1","output":2,"cacheRead":3,"write5m":4,"write1h":5})"),
        withRow(R"({"input":true,"output":2,"cacheRead":3,"write5m":4,"write1h":5})"),
        withRow(R"({"input":1e400,"output":2,"cacheRead":3,"write5m":4,"write1h":5})"),
        withRow("5"),
        withRow("null"),
    };
    for (const std::string& document : documents) {
        // Callers get one exception type for all these failures. nlohmann's own exceptions derive
        // from std::exception directly, so one that escaped unconverted would fail here.
        EXPECT_THROW(PricingTable::load(file(document)), std::runtime_error) << document;
    }
    EXPECT_THROW(PricingTable::load((dir_.path() / "missing.json").string()), std::runtime_error);
    // Opening a directory can succeed on some platforms and fail only on reading, so this path is
    // checked apart from the missing file.
    EXPECT_THROW(PricingTable::load(dir_.str()), std::runtime_error);
}

}  // namespace
}  // namespace tolvin
