// Pricing the transcript a cloud run leaves: turns from streamed lines, list rates, the
// locator, the model check and the cost record.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "closeout/cloud/cloud_run_pricer.h"
#include "closeout/cloud/cost_from_transcript.h"
#include "closeout/cloud/cost_record_merger.h"
#include "closeout/cloud/model_assertion.h"
#include "closeout/cloud/pricing_mirror.h"
#include "closeout/cloud/transcript_locator.h"
#include "support/home_file_system.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using CostFromTranscript::PricedRun;
using CostFromTranscript::PricedTurn;
using CostFromTranscript::PricingFailure;

// Follows a transcript from raw lines to a cost record: grouping lines into turns, choosing rates,
// finding the file, checking the model and merging. The first tests price text put together by
// lines, through price when a failure is expected and through priced when it is not. The pricer
// tests write files under a temporary projects root, so the locator and the pricing run one after
// the other, and one of them carries the result on into a cost record. The last two tests build
// runs by hand to check the model rules alone.
std::string lines(std::initializer_list<const char*> items) {
    std::string text;
    for (const char* item : items) text += std::string(item) + "\n";
    return text;
}

// The path serves as a label that comes back in failures such as NoAssistantUsage; the text is
// what gets priced.
std::variant<PricedRun, PricingFailure> price(const std::string& text) {
    return CostFromTranscript::computeFromText(text, "/p/run.jsonl");
}

// Reports a pricing failure with ADD_FAILURE because the ASSERT macros can only be used in
// functions that return void. The caller then goes on with an empty run.
PricedRun priced(const std::string& text) {
    auto result = price(text);
    if (auto* failure = std::get_if<PricingFailure>(&result)) {
        ADD_FAILURE() << CostFromTranscript::describe(*failure);
        return {};
    }
    return std::get<PricedRun>(result);
}

// Fills in the cache write total as the sum of its two parts, so 30 and 70 give 100. An expected
// turn therefore cannot contradict itself.
PricedTurn turn(std::optional<std::string> requestId, std::string model, std::int64_t input,
                std::int64_t output, std::int64_t cacheRead, std::int64_t write5m,
                std::int64_t write1h) {
    return PricedTurn{std::move(requestId), std::move(model), input,  output, cacheRead,
                      write5m + write1h,    write5m,          write1h};
}

TEST(CostFromTranscriptTest, AStreamedRequestCountsOnceWithItsFirstModelAndLastCounts) {
    // The lines of req_1 are interleaved with req_2 and report 10, 25 and then 40 output tokens.
    // Counts are running totals, so the last one stands and they are not added up to 75. The model
    // is taken from the first line, although the last one names another.
    PricedRun run = priced(lines({
        R"({"type":"user","timestamp":"2026-03-01T10:00:00Z","message":{"content":"go"}})",
        R"({"type":"assistant","requestId":"req_1","timestamp":"2026-03-01T10:00:01Z","message":{"model":"claude-haiku-4-5","usage":{"input_tokens":100,"output_tokens":10}}})",
        R"({"type":"assistant","requestId":"req_2","message":{"model":"claude-haiku-4-5","usage":{"input_tokens":7,"output_tokens":3}}})",
        R"({"type":"assistant","requestId":"req_1","message":{"model":"claude-haiku-4-5","usage":{"input_tokens":100,"output_tokens":25}}})",
        R"({"type":"assistant","requestId":"req_1","timestamp":"2026-03-01T10:00:01.500Z","message":{"model":"claude-opus-5","usage":{"input_tokens":100,"output_tokens":40,"cache_read_input_tokens":1000}}})",
    }));
    // Turns stand in the order in which their request first appeared, so req_1 stays ahead of
    // req_2 even though its last line comes later.
    EXPECT_EQ(run.turns,
              (std::vector<PricedTurn>{turn("req_1", "claude-haiku-4-5", 100, 40, 1000, 0, 0),
                                       turn("req_2", "claude-haiku-4-5", 7, 3, 0, 0, 0)}));
    EXPECT_EQ(run.totalInputTokens, 107);
    EXPECT_EQ(run.totalOutputTokens, 43);
    EXPECT_EQ(run.totalCacheReadTokens, 1000);
    EXPECT_EQ(run.linesWithoutRequestId, 0);
    // From the user line at 10:00:00 to the last assistant line at 10:00:01.500, so lines that are
    // not priced count for the time too.
    EXPECT_DOUBLE_EQ(run.wallSeconds, 1.5);
    // Rates are dollars per million tokens: 107 for input, 215 for output and 100 for cache reads
    // make 422 millionths of a dollar.
    EXPECT_DOUBLE_EQ(run.totalUSD, (107 * 1.0 + 43 * 5.0 + 1000 * 0.1) / 1e6);
}

TEST(CostFromTranscriptTest, LinesWithoutARequestIdAreEachATurn) {
    // With no id there is nothing to group by, so equal models are not folded together. The third
    // line has an empty id, which counts as none and is stored as nullopt.
    PricedRun run = priced(lines({
        R"({"type":"assistant","message":{"model":"claude-haiku-4-5","usage":{"output_tokens":1}}})",
        R"({"type":"assistant","message":{"model":"claude-haiku-4-5","usage":{"output_tokens":2}}})",
        R"({"type":"assistant","requestId":"","message":{"model":"claude-haiku-4-5","usage":{"output_tokens":3}}})",
    }));
    ASSERT_EQ(run.turns.size(), 3u);
    EXPECT_EQ(run.linesWithoutRequestId, 3);
    for (const PricedTurn& t : run.turns) EXPECT_EQ(t.requestId, std::nullopt);
    EXPECT_EQ(run.totalOutputTokens, 6);
}

TEST(CostFromTranscriptTest, CacheWritesAreSplitAndPricedByTheirParts) {
    struct Case {
        const char* name;
        const char* usage;
        std::int64_t write5m;
        std::int64_t write1h;
    };
    // As soon as a split is given the total is ignored: 500 in total with 200 in the one-hour part
    // leaves 0 for five minutes, not 300. Without a split the whole total counts as five-minute
    // writes. A count of zero still makes a turn when the model has a price.
    const Case cases[] = {
        {"split given",
         R"({"cache_creation_input_tokens":500,"cache_creation":{"ephemeral_1h_input_tokens":200}})",
         0, 200},
        {"total only", R"({"cache_creation_input_tokens":500})", 500, 0},
        {"both parts",
         R"({"cache_creation":{"ephemeral_5m_input_tokens":30,"ephemeral_1h_input_tokens":70}})",
         30, 70},
        {"a present zero keeps the line", R"({"cache_creation":{"ephemeral_5m_input_tokens":0}})",
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text has no line feed at its end, so this also relies on the last line being read
        // without one.
        PricedRun run = priced(
            std::string(R"({"type":"assistant","message":{"model":"claude-opus-5","usage":)") +
            c.usage + "}}");
        ASSERT_EQ(run.turns.size(), 1u);
        EXPECT_EQ(run.turns[0], turn(std::nullopt, "claude-opus-5", 0, 0, 0, c.write5m, c.write1h));
        EXPECT_EQ(run.totalCacheWriteTokens, c.write5m + c.write1h);
        EXPECT_EQ(run.totalCacheWrite5mTokens, c.write5m);
        EXPECT_EQ(run.totalCacheWrite1hTokens, c.write1h);
        // For 200 one-hour tokens this is 200 * 10 / 1e6 = 0.002 dollars, and for 500 five-minute
        // tokens 500 * 6.25 / 1e6 = 0.003125.
        EXPECT_DOUBLE_EQ(run.totalUSD, c.write5m * 6.25 / 1e6 + c.write1h * 10.0 / 1e6);
    }
}

TEST(CostFromTranscriptTest, PricesByTheLongestPrefixAndFailsOnAnUnknownModel) {
    // A null model leaves the key out altogether. Called with a million output tokens, the total
    // in dollars equals the model's output rate.
    auto outputOnly = [](const char* model, std::int64_t tokens) {
        std::string m = model == nullptr ? "" : std::string(R"("model":")") + model + "\",";
        return R"({"type":"assistant","message":{)" + m + R"("usage":{"output_tokens":)" +
               std::to_string(tokens) + "}}}\n";
    };
    EXPECT_DOUBLE_EQ(priced(outputOnly("claude-opus-5", 1'000'000)).totalUSD, 25.0);
    EXPECT_DOUBLE_EQ(priced(outputOnly("claude-sonnet-5-20260301", 1'000'000)).totalUSD, 10.0);
    // No row is as specific as this id, so it falls back to "claude-sonnet" at 15, while the dated
    // sonnet-5 id above matches the longer "claude-sonnet-5" at 10. Taking the first match instead
    // of the longest could give either the wrong price.
    EXPECT_DOUBLE_EQ(priced(outputOnly("claude-sonnet-4-5", 1'000'000)).totalUSD, 15.0);
    EXPECT_DOUBLE_EQ(priced(outputOnly("claude-fable-5", 1'000'000)).totalUSD, 50.0);

    // One unknown model fails the whole run rather than leaving its cost out. The failure names
    // the first such turn, counted from 0, so gpt-5 is turn 1 and the line without a model after
    // it is not reported.
    std::string mixed =
        outputOnly("claude-haiku-4-5", 1) + outputOnly("gpt-5", 1) + outputOnly(nullptr, 1);
    EXPECT_EQ(
        price(mixed),
        (std::variant<PricedRun, PricingFailure>(CostFromTranscript::UnknownModel{"gpt-5", 1})));
    // A missing model is reported as an unknown one with an empty name.
    EXPECT_EQ(price(outputOnly(nullptr, 1)),
              (std::variant<PricedRun, PricingFailure>(CostFromTranscript::UnknownModel{"", 0})));

    EXPECT_EQ(PricingMirror::match("claude-sonnet-5")->prefix, "claude-sonnet-5");
    EXPECT_EQ(PricingMirror::match("claude-sonnet-4-5")->prefix, "claude-sonnet");
    EXPECT_EQ(PricingMirror::match("claude-3"), std::nullopt);
    EXPECT_EQ(PricingMirror::rates().size(), 5u);
}

TEST(CostFromTranscriptTest, SkipsWhatIsNotAPricedAssistantLine) {
    const char* kept =
        R"({"type":"assistant","timestamp":"2026-03-01T10:00:05Z","message":{"model":"claude-haiku-4-5","usage":{"output_tokens":5}}})";
    // One field of the wrong type drops its whole line, as with the numeric request id whose usage
    // is fine. An empty cache_creation holds no count at all and is dropped too, unlike the
    // present zero in the cache write test. The type is compared with its case, so "Assistant"
    // does not count.
    PricedRun run = priced(
        lines({
            "not json at all",
            "  \t ",
            R"([1,2])",
            R"({"type":"assistant","message":{"model":"claude-haiku-4-5","usage":{"output_tokens":"5"}}})",
            R"({"type":"assistant","requestId":7,"message":{"model":"claude-haiku-4-5","usage":{"output_tokens":5}}})",
            R"({"type":"assistant","message":{"model":"claude-haiku-4-5","usage":{"output_tokens":1.5}}})",
            // A negative count is out of range like any other and would make the run cost less.
            R"({"type":"assistant","message":{"model":"claude-haiku-4-5","usage":{"output_tokens":-5}}})",
            R"({"type":"assistant","message":{"model":"claude-haiku-4-5","usage":{"cache_creation":{"ephemeral_5m_input_tokens":-1}}}})",
            R"({"type":"assistant","message":{"model":"claude-haiku-4-5","usage":{"cache_creation":{}}}})",
            R"({"type":"assistant","message":{"model":"claude-haiku-4-5"}})",
            R"({"type":"Assistant","message":{"model":"claude-haiku-4-5","usage":{"output_tokens":5}}})",
            // Any decoded line's timestamp counts for the wall time, whatever its type.
            R"({"type":"system","timestamp":"2026-03-01T10:00:00Z","extra":{"ignored":true}})",
            R"({"type":"system","timestamp":"yesterday"})",
            kept,
        }) +
        "\t" + kept + "\r");  // padded with a tab and ended by a carriage return, no line feed
    // Both turns are copies of the kept line; it has no request id, so the two are not merged.
    EXPECT_EQ(run.turns.size(), 2u);
    EXPECT_EQ(run.totalOutputTokens, 10);
    // The system line at 10:00:00 sets the start and the kept line at 10:00:05 the end. The
    // timestamp "yesterday" cannot be read and changes neither.
    EXPECT_DOUBLE_EQ(run.wallSeconds, 5.0);
}

// When a request fails the tool writes an assistant line of its own, on the model
// "<synthetic>" with zero usage. It billed nothing, so it needs no price row and must not keep
// the requests billed before it from being priced.
TEST(CostFromTranscriptTest, ALineThatBilledNothingNeedsNoPriceRow) {
    const char* billed =
        R"({"type":"assistant","requestId":"req_1","message":{"model":"claude-haiku-4-5","usage":{"input_tokens":100,"output_tokens":10}}})";
    const char* toolError =
        R"({"type":"assistant","isApiErrorMessage":true,"message":{"model":"<synthetic>","content":[{"type":"text","text":"API Error: 400"}],"usage":{"input_tokens":0,"output_tokens":0,"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"cache_creation":{"ephemeral_1h_input_tokens":0,"ephemeral_5m_input_tokens":0}}}})";
    PricedRun run = priced(lines({billed, toolError}));
    EXPECT_EQ(run.turns,
              (std::vector<PricedTurn>{turn("req_1", "claude-haiku-4-5", 100, 10, 0, 0, 0)}));
    // The tool's own line has no request id either, so it must be dropped before such lines are
    // counted.
    EXPECT_EQ(run.linesWithoutRequestId, 0);
    EXPECT_DOUBLE_EQ(run.totalUSD, (100 * 1.0 + 10 * 5.0) / 1e6);
    // The merge also compares each turn's model with the requested one, so a "<synthetic>" turn
    // left in the run would turn up here as a model mismatch.
    CloudDispatchRecord record;
    record.requestedModel = "claude-haiku-4-5";
    EXPECT_TRUE(std::holds_alternative<CostRecord>(CostRecordMerger::merge(run, record)));

    using Result = std::variant<PricedRun, PricingFailure>;
    // Alone it leaves nothing to price; with tokens it is an unknown model like any other.
    EXPECT_EQ(price(lines({toolError})),
              Result(CostFromTranscript::NoAssistantUsage{"/p/run.jsonl"}));
    // The billed line is turn 0, so the unknown model is reported at turn 1.
    EXPECT_EQ(
        price(lines(
            {billed,
             R"({"type":"assistant","message":{"model":"<synthetic>","usage":{"output_tokens":1}}})"})),
        Result(CostFromTranscript::UnknownModel{"<synthetic>", 1}));
}

TEST(CostFromTranscriptTest, ReportsUnreadableAndEmptyTranscripts) {
    testing::TempDir dir;
    const RealFileSystem& fm = RealFileSystem::shared();
    std::string empty = dir.write("empty.jsonl", "");
    std::string users = dir.write("users.jsonl", R"({"type":"user","message":{"content":"hi"}})"
                                                 "\n");
    // The byte 0xff never occurs in UTF-8. It makes the whole file unreadable, whereas a line that
    // is merely not JSON is skipped.
    std::string binary = dir.write("binary.jsonl", "{\"type\":\"assistant\xff\"}\n");
    using Result = std::variant<PricedRun, PricingFailure>;
    EXPECT_EQ(CostFromTranscript::compute(empty, fm),
              Result(CostFromTranscript::NoAssistantUsage{empty}));
    // A transcript that has lines but no assistant usage gives the same failure as an empty file,
    // so a run without a price is not mistaken for one that cost nothing.
    EXPECT_EQ(CostFromTranscript::compute(users, fm),
              Result(CostFromTranscript::NoAssistantUsage{users}));
    EXPECT_EQ(CostFromTranscript::compute(binary, fm),
              Result(CostFromTranscript::TranscriptUnreadable{binary}));
    // A folder in place of a file is reported as unreadable, not as empty.
    EXPECT_EQ(CostFromTranscript::compute(dir.str(), fm),
              Result(CostFromTranscript::TranscriptUnreadable{dir.str()}));
    EXPECT_EQ(CostFromTranscript::describe(CostFromTranscript::UnknownModel{"gpt \"5\"", 2}),
              "unknownModel(\"gpt \\\"5\\\"\", turn 2)");
}

TEST(CostFromTranscriptTest, HostileCountsSaturateInsteadOfOverflowing) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Each count is the largest 64-bit signed value, so adding any two of them would overflow,
    // which is undefined behaviour for signed integers.
    std::string line =
        R"({"type":"assistant","message":{"model":"claude-haiku-4-5","usage":{"output_tokens":9223372036854775807,"cache_creation":{"ephemeral_5m_input_tokens":9223372036854775807,"ephemeral_1h_input_tokens":9223372036854775807}}}})";
    PricedRun run = priced(line + "\n" + line + "\n");
    EXPECT_EQ(run.totalOutputTokens, kMax);
    // The sum within a single turn has to saturate as well, since its two parts are each at the
    // maximum already; the totals around it cover the sum over two turns.
    EXPECT_EQ(run.turns[0].cacheWriteTokens, kMax);
    EXPECT_EQ(run.totalCacheWrite5mTokens, kMax);
    EXPECT_TRUE(std::isfinite(run.totalUSD));
}

TEST(TranscriptLocatorTest, SlugsSessionIdsAndPaths) {
    // The tool's folder name: every character but an ASCII letter or digit becomes "-".
    const std::pair<std::string, std::string> slugs[] = {
        {"/Users/ann/my.app copy", "-Users-ann-my-app-copy"},
        {"/w/../x", "-w----x"},
        {"/home/me/my_repo", "-home-me-my-repo"},
        {"/home/me/r\u00e9po+v2", "-home-me-r-po-v2"},  // "é" is one character
        {"/home/me/e\u0301", "-home-me-e-"},            // a combining accent is one more
        {"/srv/\u6f22\U0001F600", "-srv---"},           // one "-" per code point
        {"/srv/a\xff\xfe", "-srv-a--"},                 // each ill-formed byte is one
        {"/Tab\tNUL" + std::string(1, '\0') + "x~1", "-Tab-NUL-x-1"},
    };
    // The slug loses information: "/w/my.repo" and "/w/my_repo" both give "-w-my-repo", so a
    // folder name cannot be turned back into a path.
    for (const auto& [cwd, slug] : slugs)
        EXPECT_EQ(TranscriptLocator::projectSlug(cwd), slug) << cwd;

    // Only hexadecimal digits and dashes pass, in either case and also in their full-width forms,
    // so "abcg" fails on its last letter. The last id is built with an explicit length, because
    // the NUL would otherwise cut it to "ab", which is valid.
    const std::pair<std::string, bool> ids[] = {
        {"0f1E2d3c-AB12-cd34", true},
        {"\xEF\xBC\x91\xEF\xBD\x86-\xEF\xBC\xA1", true},  // full-width "1", "f", "A"
        {"", false},
        {"ab/cd", false},
        {"..", false},
        {"ab.cd", false},
        {"abcg", false},
        {"ab cd", false},
        {"-\xCC\x81", false},  // a dash with a combining accent is not a dash
        {std::string("ab\0cd", 5), false},
    };
    for (const auto& [id, valid] : ids)
        EXPECT_EQ(TranscriptLocator::isValidSessionId(id), valid) << id;

    using Path = std::variant<std::string, TranscriptLocator::InvalidSessionId>;
    EXPECT_EQ(TranscriptLocator::transcriptPath("/w/r", "ab-12", "/h/.claude/projects"),
              Path("/h/.claude/projects/-w-r/ab-12.jsonl"));
    // The id becomes a file name, so it is checked before the path is put together; "../ab" would
    // otherwise lead out of the project's folder.
    EXPECT_EQ(TranscriptLocator::transcriptPath("/w/r", "../ab", "/h/.claude/projects"),
              Path(TranscriptLocator::InvalidSessionId{"../ab"}));
    testing::ScopedEnv noRoot("ZEMBER_ROOT", nullptr);
    // The expected root is this value with "/projects" added.
    testing::ScopedEnv config("CLAUDE_CONFIG_DIR", "/home/test/.config/claude");
    EXPECT_EQ(TranscriptLocator::defaultProjectsRoot(testing::HomeFileSystem("/home/test")),
              "/home/test/.config/claude/projects");
}

// Gives each test its own projects root in a temporary folder. record and writeRun belong
// together: the working folder in the one has to slug to the folder name used in the other.
class CloudRunPricerTest : public ::testing::Test {
  protected:
    CloudDispatchRecord record(std::optional<std::string> sessionId,
                               std::string model = "claude-haiku-4-5") const {
        CloudDispatchRecord r;
        r.sessionId = std::move(sessionId);
        r.requestedModel = std::move(model);
        // Becomes "-w-my-repo", the folder writeRun writes to. Changing only one of them makes the
        // pricer miss the file.
        r.cwd = "/w/my.repo";
        return r;
    }
    std::string writeRun(const std::string& sessionId, const std::string& text) {
        return dir.write("projects/-w-my-repo/" + sessionId + ".jsonl", text);
    }

    testing::TempDir dir;
    // Built from dir, so dir has to stay declared before it; members are initialised in the order
    // of their declaration.
    std::string root = dir.str() + "/projects";
    const FileSystem& fm = RealFileSystem::shared();
};

TEST_F(CloudRunPricerTest, StopsAtTheFirstFailingStep) {
    // Valid JSON with no assistant usage, so the file is found and it is the pricing that fails.
    writeRun("bad", "{}\n");
    using Failure = LocateAndPriceFailure;
    // The rows follow the steps: no id, an id that is refused, no file, a file that cannot be
    // priced. Each failure carries only what is known at its step, so the refused id comes without
    // a path, and the pricing failure is set in the last row alone.
    const std::pair<std::optional<std::string>, Failure> cases[] = {
        {std::nullopt, {Failure::Kind::missingSessionId, "", "", std::nullopt}},
        {"../../etc", {Failure::Kind::invalidSessionId, "../../etc", "", std::nullopt}},
        {"abc",
         {Failure::Kind::transcriptMissing, "", root + "/-w-my-repo/abc.jsonl", std::nullopt}},
        {"bad",
         {Failure::Kind::pricingFailed, "", root + "/-w-my-repo/bad.jsonl",
          CostFromTranscript::NoAssistantUsage{root + "/-w-my-repo/bad.jsonl"}}},
    };
    for (const auto& [sessionId, failure] : cases) {
        auto result = CloudRunPricer::priceRun(record(sessionId), root, fm);
        ASSERT_TRUE(std::holds_alternative<Failure>(result)) << sessionId.value_or("(none)");
        EXPECT_EQ(std::get<Failure>(result), failure) << describe(failure);
    }
    // The pricing failure is described inside the outer one, so the path appears twice.
    EXPECT_EQ(describe(cases[3].second), "pricingFailed(\"" + root +
                                             "/-w-my-repo/bad.jsonl\", noAssistantUsage(\"" + root +
                                             "/-w-my-repo/bad.jsonl\"))");
}

// The tool names a project folder after the directory the run was in; a very long name it
// shortens its own way, so any other folder that holds the session's file is the run's.
TEST_F(CloudRunPricerTest, FindsTheRunInTheToolsFolderOrInAnyOther) {
    const char* line =
        R"({"type":"assistant","message":{"model":"claude-haiku-4-5","usage":{"output_tokens":3}}})";
    dir.write("projects/-w-my-project/aa11.jsonl", std::string(line) + "\n");
    // The slug of the working folder is "-w-" and 200 times "x", without the ending this folder
    // has, so the direct path misses and the file can only be found by its session id.
    dir.write("projects/-w-" + std::string(200, 'x') + "-1a2b3c/bb22.jsonl",
              std::string(line) + "\n");
    // Begins like the file that is looked for, but must not be taken for cc33.jsonl.
    dir.write("projects/empty/cc33.jsonl.bak", "");

    CloudDispatchRecord run = record("aa11");
    run.cwd = "/w/my_project";
    auto priced = CloudRunPricer::priceRun(run, root, fm);
    ASSERT_TRUE(std::holds_alternative<PricedRun>(priced))
        << describe(std::get<LocateAndPriceFailure>(priced));
    EXPECT_EQ(std::get<PricedRun>(priced).totalOutputTokens, 3);

    run.sessionId = "bb22";
    run.cwd = "/w/" + std::string(200, 'x');
    EXPECT_TRUE(std::holds_alternative<PricedRun>(CloudRunPricer::priceRun(run, root, fm)));

    run.sessionId = "cc33";
    // After a search without success the failure still names the path under the run's own slug,
    // the place where the file was expected first.
    EXPECT_EQ(
        CloudRunPricer::priceRun(run, root, fm),
        (std::variant<PricedRun, LocateAndPriceFailure>(LocateAndPriceFailure{
            LocateAndPriceFailure::Kind::transcriptMissing, "",
            root + "/" + TranscriptLocator::projectSlug(run.cwd) + "/cc33.jsonl", std::nullopt})));
    // A projects root that does not exist gives no result instead of an error.
    EXPECT_EQ(TranscriptLocator::findInAnyProject("cc33", dir.str() + "/no-such-root", fm),
              std::nullopt);
    EXPECT_EQ(TranscriptLocator::findInAnyProject("..", root, fm), std::nullopt);
}

TEST_F(CloudRunPricerTest, APricedRunBecomesACostRecord) {
    // Both lines belong to r1, so the second one's counts stand: 10, 20, 300, 40 and 50. The two
    // timestamps are 4 seconds apart.
    writeRun(
        "a1b2",
        lines({
            R"({"type":"assistant","requestId":"r1","timestamp":"2026-03-01T10:00:00Z","message":{"model":"claude-haiku-4-5-20251001","usage":{"input_tokens":10,"output_tokens":1}}})",
            R"({"type":"assistant","requestId":"r1","timestamp":"2026-03-01T10:00:04Z","message":{"model":"claude-haiku-4-5-20251001","usage":{"input_tokens":10,"output_tokens":20,"cache_read_input_tokens":300,"cache_creation":{"ephemeral_5m_input_tokens":40,"ephemeral_1h_input_tokens":50}}}})",
        }));
    auto result = CloudRunPricer::priceRun(record("a1b2"), root, fm);
    ASSERT_TRUE(std::holds_alternative<PricedRun>(result));
    auto merged = CostRecordMerger::merge(std::get<PricedRun>(result), record("a1b2"));
    ASSERT_TRUE(std::holds_alternative<CostRecord>(merged));
    // The parts are 10, 100, 30, 50 and 100 millionths, 0.00029 dollars together. The record is
    // compared with EXPECT_EQ and not with the tolerance of EXPECT_DOUBLE_EQ, so regrouping these
    // terms could matter in the last bit.
    double usd =
        10 * 1.0 / 1e6 + 20 * 5.0 / 1e6 + 300 * 0.1 / 1e6 + 40 * 1.25 / 1e6 + 50 * 2.0 / 1e6;
    // The 90 is the sum of the 40 and 50 cache writes. The model is the one that was requested,
    // not the dated snapshot named in the transcript.
    EXPECT_EQ(std::get<CostRecord>(merged), CostRecord("haiku", 10, 20, 4.0, false, 300, 90, usd,
                                                       "claude-haiku-4-5", 40, 50, "a1b2"));
}

TEST(ModelAssertionTest, OnlyTheRequestedModelOrItsDatedSnapshotAgrees) {
    // A snapshot is the requested id, a dash and exactly eight digits. Seven or nine digits, a
    // letter among them or an "x" for the dash all disagree, and so does a shorter id that the
    // requested one merely begins with.
    const std::pair<const char*, bool> models[] = {
        {"claude-haiku-4-5", true},
        {"claude-haiku-4-5-20251001", true},
        {"claude-haiku-4-5-2025100", false},
        {"claude-haiku-4-5-202510011", false},
        {"claude-haiku-4-5-2025100a", false},
        {"claude-haiku-4-5x20251001", false},
        {"claude-haiku-4", false},
        {"claude-sonnet-5", false},
        {"", false},
    };
    PricedRun run;
    for (const auto& [model, agrees] : models)
        run.turns.push_back(turn("req", model, 0, 0, 0, 0, 0));
    std::vector<ModelMismatch> expected;
    // Every disagreeing turn is expected, in turn order and with its index from 0. The first two
    // models agree, so the mismatches are turns 2 to 8.
    for (std::size_t i = 0; i < std::size(models); ++i) {
        if (!models[i].second) {
            expected.push_back(
                {static_cast<std::int64_t>(i), "req", models[i].first, "claude-haiku-4-5"});
        }
    }
    EXPECT_EQ(ModelAssertion::mismatches(run, "claude-haiku-4-5"), expected);
}

TEST(CostRecordMergerTest, AMismatchComesBeforeAnUnknownTier) {
    EXPECT_EQ(CostRecordMerger::tier("claude-haiku-4-5"), "haiku");
    EXPECT_EQ(CostRecordMerger::tier("claude-sonnet-5"), "sonnet");
    EXPECT_EQ(CostRecordMerger::tier("claude-opus-5"), "opus");
    EXPECT_EQ(CostRecordMerger::tier("claude-fable-5"), "fable");
    // The tier is looked up by the exact id, so a dated snapshot has none, although the model
    // check accepts it in a transcript.
    EXPECT_EQ(CostRecordMerger::tier("claude-haiku-4-5-20251001"), std::nullopt);

    PricedRun run;
    run.turns = {turn(std::nullopt, "claude-opus-5", 1, 1, 0, 0, 0)};
    CloudDispatchRecord dated;
    // This id has no tier, and the undated turn does not match it either, because a date is
    // tolerated in the transcript but not in the request. Both failures apply, and the mismatch
    // must be the one reported.
    dated.requestedModel = "claude-opus-5-20260101";
    using Merged = std::variant<CostRecord, CostRecordMergeFailure>;
    EXPECT_EQ(CostRecordMerger::merge(run, dated),
              Merged(CostRecordMergeFailure{
                  CostRecordMergeFailure::Kind::modelMismatch,
                  {{0, std::nullopt, "claude-opus-5", "claude-opus-5-20260101"}},
                  ""}));
    // Now the turn names the same dated id, so the model check passes and the missing tier comes
    // to light.
    run.turns = {turn(std::nullopt, "claude-opus-5-20260101", 1, 1, 0, 0, 0)};
    Merged unknown = CostRecordMerger::merge(run, dated);
    EXPECT_EQ(
        unknown,
        Merged(CostRecordMergeFailure{
            CostRecordMergeFailure::Kind::unrecognizedModelId, {}, "claude-opus-5-20260101"}));
    EXPECT_EQ(describe(std::get<CostRecordMergeFailure>(unknown)),
              "unrecognizedModelId(\"claude-opus-5-20260101\")");
}

}  // namespace
}  // namespace tolvin
