// A user's prepare of a tool-heavy chat, end to end: the primer's passes and its finishing pass
// with the local model runner talking to a fake server. Most of such a chat is tool output,
// which holds no words to summarise, so its last stretch never fills a word budget; prepare
// still ends ready, with a baked handoff.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include "base/files/whole_file.h"
#include "closeout/engine/tier1_serializer.h"
#include "closeout/store/closeout_store.h"
#include "daemon/closeout_actions/closeout_primer.h"
#include "daemon/closeout_actions/closeout_valve.h"
#include "daemon/warming/closeout_store_merge.h"
#include "daemon/warming/measured_pass.h"
#include "platform/local_model/fake_model_server.h"
#include "platform/local_model/narrow_context_model.h"
#include "platform/local_model/prepare_rig.h"
#include "support/home_file_system.h"
#include "support/temp_dir.h"
#include "support/transcript_lines.h"

namespace tolvin {
namespace {

using testing::completion;
using testing::FakeModelServer;
using testing::Json;
using testing::passingHandoff;
using testing::PrepareRig;
using testing::repositoryWithSources;
using testing::terseChat;

std::string stepSentence(std::size_t cycle, std::size_t words) {
    std::string text = "Step " + std::to_string(cycle) + ":";
    for (std::size_t i = 0; i < words; ++i) text += " reviewed" + std::to_string(i);
    return text;
}

// Code as a file read returns it: long lines, few spaces.
std::string readFileContents(std::size_t bytes) {
    std::string text;
    for (std::size_t line = 1; text.size() < bytes; ++line) {
        text += std::to_string(line) + "\tconst tokenizeLine=(input)=>input.split(SEP).map(trim);\n";
    }
    return text;
}

// Cycles of an assistant turn of `stepWords` words that reads or edits a file and the tool's
// result.
std::vector<Json> toolCycles(const std::string& repo, std::size_t first, std::size_t count,
                             std::size_t stepWords = 60) {
    std::vector<Json> lines;
    for (std::size_t cycle = first; cycle < first + count; ++cycle) {
        const std::string id = "toolu_" + std::to_string(cycle);
        const std::string file = repo + "/src/tokenize" + std::to_string(cycle % 4) + ".ts";
        testing::AssistantLine turn;
        turn.requestId = "req_" + std::to_string(cycle);
        turn.content = {
            testing::textBlock(stepSentence(cycle, stepWords)),
            testing::toolUse(id, cycle % 3 == 0 ? "Edit" : "Read", {{"file_path", file}})};
        lines.push_back(testing::assistant(turn));
        lines.push_back(testing::userBlocks({testing::toolResult(id, readFileContents(9000))}));
    }
    return lines;
}

// A prompt, then the cycles.
std::string toolHeavyChat(const std::string& repo, std::size_t cycles, std::size_t stepWords = 60) {
    std::vector<Json> lines;
    testing::AssistantLine opening;
    opening.cwd = repo;
    opening.content = {testing::textBlock("Looking at the tokenizer first.")};
    lines.push_back(testing::userText("Please make the tokenizer handle tabs and emoji."));
    lines.push_back(testing::assistant(opening));
    for (Json& line : toolCycles(repo, 0, cycles, stepWords)) lines.push_back(std::move(line));
    return testing::jsonl(lines);
}

FakeModelServer::Response preparedChatAnswer(const json::Json& request) {
    if (!request.contains("response_format")) return {200, completion("A summary of the work.")};
    return passingHandoff("");
}

TEST(LocalModelPrepareTest, AToolHeavyChatPreparesToReadyThroughTheLocalServer) {
    // A budget of 2,611 words: the chat holds about 3,800.
    PrepareRig rig(4096, preparedChatAnswer);
    rig.dir.write("chat.jsonl", toolHeavyChat(repositoryWithSources(rig.dir), 60));
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(rig.path()));
    ASSERT_GT(size, 500'000);

    const CloseoutPrimer::Outcome outcome = rig.prepare();
    ASSERT_EQ(outcome.kind, CloseoutPrimer::Outcome::Kind::advanced);
    EXPECT_EQ(outcome.readiness, DaemonPromptState::ready());
    // The finishing pass mapped the stretch no background pass could.
    EXPECT_EQ(outcome.mapOutcome.kind, CloseoutMapOutcome::Kind::mapped);

    const std::optional<CloseoutStoreState> store = rig.store();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->tailOffset, size);
    // One budget's worth mapped in the background, then the rest, fewer words than a budget in
    // far more bytes than readiness allows, by the finishing pass.
    ASSERT_EQ(store->chunks.size(), 2u);
    EXPECT_GT(size - store->chunks.back().byteStart, 15000);
    EXPECT_TRUE(store->failures.empty());
    ASSERT_TRUE(store->bakedArtifact);
    EXPECT_EQ(store->bakedArtifact->sourceTailOffset, size);
    EXPECT_TRUE(store->generationFailures.empty());
    EXPECT_EQ(rig.completions(),
              store->chunks.size() + 1 + 1);  // summaries, one combination, the handoff
}

// A chat of long assistant turns: many stretches, so one failure early in it lies far from
// its end.
std::string wordyChat(const std::string& repo, std::size_t turns) {
    std::vector<Json> lines = {testing::userText("Please tidy the tokenizer.")};
    for (std::size_t turn = 0; turn < turns; ++turn) {
        testing::AssistantLine line;
        line.cwd = repo;
        line.requestId = "req_" + std::to_string(turn);
        line.content = {testing::textBlock(stepSentence(turn, 400))};
        lines.push_back(testing::assistant(line));
    }
    return testing::jsonl(lines);
}

// One prepare of a chat through the fake server; its store afterwards.
struct PreparedThroughServer {
    std::optional<DaemonPromptState> readiness;
    std::optional<CloseoutStoreState> store;
    std::size_t completions = 0;
};

PreparedThroughServer prepareThroughServer(const std::string& transcript, std::int64_t contextSize,
                                           PrepareRig::Complete complete) {
    PrepareRig rig(contextSize, std::move(complete));
    std::filesystem::create_directories(rig.dir.str() + "/repo/src");
    rig.dir.write("chat.jsonl", transcript);
    const CloseoutPrimer::Outcome outcome = rig.prepare();
    return {outcome.readiness, rig.store(), rig.completions()};
}

// A transient failure is retried where it happened: the prepare costs the clean prepare's calls,
// the piece again and the combinations above it, never a second pass over what followed it.
TEST(LocalModelPrepareTest, OneTransientFailureCostsThePieceAndTheCombinationsAboveIt) {
    testing::TempDir repoDir;
    const std::string transcript = wordyChat(repositoryWithSources(repoDir), 60);
    const PreparedThroughServer clean = prepareThroughServer(transcript, 4096, preparedChatAnswer);
    ASSERT_EQ(clean.readiness, DaemonPromptState::ready());
    ASSERT_TRUE(clean.store);
    ASSERT_GT(clean.store->chunks.size(), 6u);

    std::size_t requests = 0;
    const PreparedThroughServer failedOnce =
        prepareThroughServer(transcript, 4096, [&requests](const json::Json& request) {
            if (++requests == 2) {
                return FakeModelServer::Response{500, R"({"error":{"message":"busy"}})"};
            }
            return preparedChatAnswer(request);
        });
    EXPECT_EQ(failedOnce.readiness, DaemonPromptState::ready());
    ASSERT_TRUE(failedOnce.store);
    EXPECT_TRUE(failedOnce.store->failures.empty());
    EXPECT_EQ(failedOnce.store->chunks.size(), clean.store->chunks.size());
    const std::size_t combinesAbove = failedOnce.store->tree.levels.size();
    EXPECT_GT(failedOnce.completions, clean.completions);
    EXPECT_LE(failedOnce.completions, clean.completions + 1 + combinesAbove);
}

// The steps a text names: "Step 7:" in the chat's own turns, "[step-7]" in what the model
// made of them (one word, so that a handoff cut in halves never cuts a step's mark).
std::set<std::size_t> stepsNamed(std::string_view text) {
    std::set<std::size_t> steps;
    for (std::string_view marker : {std::string_view("Step "), std::string_view("[step-")}) {
        for (std::size_t at = text.find(marker); at != std::string_view::npos;
             at = text.find(marker, at + 1)) {
            std::size_t end = at + marker.size();
            std::size_t number = 0;
            bool digits = false;
            for (; end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]));
                 ++end) {
                number = number * 10 + static_cast<std::size_t>(text[end] - '0');
                digits = true;
            }
            const char close = marker.front() == 'S' ? ':' : ']';
            if (digits && end < text.size() && text[end] == close) steps.insert(number);
        }
    }
    return steps;
}

// A model whose summaries, combinations and handoffs keep the steps of what they were given,
// which answers HTTP 500 to the first summary of step 5 and to the first combination, finds a
// summary of more than 40 steps too large for one handoff, and times out on the first handoff
// of a second half (`halfAlwaysFails`: on every one).
struct CoverageModel {
    bool summaryFailed = false;
    bool combineFailed = false;
    bool halfFailed = false;
    bool halfAlwaysFails = false;
    bool combinesFail = false;       // every combination answers HTTP 500
    std::size_t summaryPadding = 0;  // words each summary carries besides its steps

    FakeModelServer::Response handoff(const std::set<std::size_t>& steps) {
        if (steps.size() > 40) {
            return {400, R"({"error":{"code":400,"message":"the request exceeds the available )"
                         R"(context size","type":"exceed_context_size_error"}})"};
        }
        if (!steps.contains(0) && (!halfFailed || halfAlwaysFails)) {
            halfFailed = true;
            return FakeModelServer::Response::silence();
        }
        std::string state = "Work covered:";
        for (std::size_t step : steps) state += " [step-" + std::to_string(step) + "]";
        return passingHandoff(state + ". ");
    }

    FakeModelServer::Response answer(const json::Json& request) {
        const std::string prompt = json::requireString(request["messages"][0], "content");
        const std::set<std::size_t> steps = stepsNamed(prompt);
        if (request.contains("response_format")) return handoff(steps);
        const bool combining = prompt.find("[step-") != std::string::npos;
        bool& failedOnce = combining ? combineFailed : summaryFailed;
        if ((combining && combinesFail) || (!failedOnce && (combining || steps.contains(5)))) {
            failedOnce = true;
            return {500, R"({"error":{"message":"slot unavailable"}})"};
        }
        std::string summary = "Work covered:";
        for (std::size_t step : steps) summary += " [step-" + std::to_string(step) + "]";
        for (std::size_t word = 0; !combining && word < summaryPadding; ++word) {
            summary += " detail" + std::to_string(word);
        }
        return {200, completion(summary)};
    }

    // The server's answer, by this model (which must outlive the server).
    PrepareRig::Complete server() {
        return [this](const json::Json& request) { return answer(request); };
    }
};

// Long enough for any answer of the fake server, short enough that its silences end quickly.
constexpr std::chrono::milliseconds kShortRequestTimeout{300};

// Where each step's turn begins in the transcript.
std::map<std::size_t, std::int64_t> stepOffsets(const std::string& transcript) {
    std::map<std::size_t, std::int64_t> offsets;
    std::size_t lineStart = 0;
    while (lineStart < transcript.size()) {
        std::size_t end = transcript.find('\n', lineStart);
        if (end == std::string::npos) end = transcript.size();
        const std::string_view line(transcript.data() + lineStart, end - lineStart);
        for (std::size_t step : stepsNamed(line)) {
            offsets.emplace(step, static_cast<std::int64_t>(lineStart));
        }
        lineStart = end + 1;
    }
    return offsets;
}

// The chat grows after a prepare, as it did before a finish: the cloud packet of the finish
// leaves no step of it out. Each step's turn lies either before the span, and then the digest
// names it, or inside the span.
void expectGrownChatInDigestOrSpan(const PrepareRig& rig, const std::string& repo,
                                   std::size_t cycles) {
    std::ofstream(rig.path(), std::ios::app | std::ios::binary)
        << testing::jsonl(toolCycles(repo, cycles, 2));
    const std::string transcript = *readWholeFile(rig.path());
    const CloudPacket packet = rig.packet(repo);
    ASSERT_TRUE(packet.prebakedDigest);
    ASSERT_TRUE(packet.spanStartByte);
    EXPECT_LT(*packet.spanStartByte, static_cast<std::int64_t>(transcript.size()));
    const std::set<std::size_t> inDigest = stepsNamed(*packet.prebakedDigest);
    const auto offsets = stepOffsets(transcript);
    ASSERT_EQ(offsets.size(), cycles + 2);
    for (const auto& [step, offset] : offsets) {
        SCOPED_TRACE(step);
        EXPECT_TRUE(offset >= *packet.spanStartByte || inDigest.contains(step));
    }
}

// A real-shaped chat prepared through the local server while pieces, a combination and a half
// of the handoff fail, then grown: the handoff names every step, and the cloud packet of the
// finish leaves none out. Each step's turn lies either before the span, and then the digest
// names it, or inside the span.
TEST(LocalModelPrepareTest, AFinishPacketHoldsEveryByteInItsDigestOrItsSpan) {
    for (const std::int64_t contextSize : {std::int64_t{4096}, std::int64_t{32768}}) {
        SCOPED_TRACE(contextSize);
        CoverageModel model;
        PrepareRig rig(contextSize, model.server(), kShortRequestTimeout);
        const std::string repo = repositoryWithSources(rig.dir);
        const std::size_t cycles = 60;
        rig.dir.write("chat.jsonl", toolHeavyChat(repo, cycles));
        const std::string path = rig.path();
        const std::string transcriptBefore = *readWholeFile(path);

        // The failed piece and the failed half are retried within the prepare, which ends ready.
        const CloseoutPrimer::Outcome outcome = rig.prepare();
        EXPECT_EQ(outcome.readiness, DaemonPromptState::ready());
        EXPECT_TRUE(model.summaryFailed);
        EXPECT_TRUE(model.halfFailed);
        std::optional<CloseoutStoreState> store = rig.store();
        ASSERT_TRUE(store);
        EXPECT_TRUE(store->failures.empty());
        ASSERT_TRUE(store->hasCurrentBake());
        // Ready means the handoff covers the chat: it names every step.
        const std::set<std::size_t> inHandoff = stepsNamed(store->bakedArtifact->document.handoff);
        for (const auto& [step, offset] : stepOffsets(transcriptBefore)) {
            EXPECT_TRUE(inHandoff.contains(step)) << "step " << step;
        }
        // At the larger context the whole chat is one chunk, with no tree above it.
        EXPECT_EQ(store->chunks.size() == 1, contextSize == 32768);
        EXPECT_EQ(model.combineFailed, contextSize == 4096);

        expectGrownChatInDigestOrSpan(rig, repo, cycles);
    }
}

// Every combination fails through a first prepare, then the model is healthy again: the joins
// the failures left keep the chat from ready and are never cut into a handoff of parts; one
// prepare combines them again and ends ready, with a handoff that names every step.
TEST(LocalModelPrepareTest, EveryCombineFailsThenHealedIsReadyAfterOnePrepare) {
    struct Case {
        std::int64_t contextSize;
        std::size_t stepWords;  // turns long enough for several chunks
    };
    // Seventy steps: a whole root's handoff takes two parts, which pass the checks together.
    for (const Case c : {Case{4096, 120}, Case{32768, 340}}) {
        SCOPED_TRACE(c.contextSize);
        CoverageModel model;
        model.summaryFailed = model.combineFailed = model.halfFailed = true;
        // Summaries long enough that the joins of failed combinations outgrow a batch.
        model.summaryPadding = 1200;
        model.combinesFail = true;
        PrepareRig rig(c.contextSize, model.server(), kShortRequestTimeout);
        const std::string repo = repositoryWithSources(rig.dir);
        const std::size_t cycles = 70;
        rig.dir.write("chat.jsonl", toolHeavyChat(repo, cycles, c.stepWords));
        const std::string transcript = *readWholeFile(rig.path());

        const CloseoutPrimer::Outcome failing = rig.prepare();
        ASSERT_TRUE(failing.readiness);
        EXPECT_EQ(failing.readiness->kind, DaemonPromptState::Kind::warming);
        std::optional<CloseoutStoreState> store = rig.store();
        ASSERT_TRUE(store);
        ASSERT_GT(store->chunks.size(), 1u);
        EXPECT_TRUE(store->hasFailedCombines());
        EXPECT_FALSE(store->hasCurrentBake());
        const std::size_t failingCalls = rig.completions();

        model.combinesFail = false;
        const CloseoutPrimer::Outcome healed = rig.prepare();
        EXPECT_EQ(healed.readiness, DaemonPromptState::ready());
        store = rig.store();
        ASSERT_TRUE(store);
        EXPECT_TRUE(store->failures.empty());
        EXPECT_FALSE(store->hasFailedCombines());
        ASSERT_TRUE(store->hasCurrentBake());
        EXPECT_TRUE(store->bakedArtifact->verdict.overallPass);
        const std::set<std::size_t> inHandoff = stepsNamed(store->bakedArtifact->document.handoff);
        for (const auto& [step, offset] : stepOffsets(transcript)) {
            EXPECT_TRUE(inHandoff.contains(step)) << "step " << step;
        }
        ::testing::Test::RecordProperty("calls" + std::to_string(c.contextSize),
                                        std::to_string(failingCalls) + " failing, " +
                                            std::to_string(rig.completions() - failingCalls) +
                                            " healed");

        expectGrownChatInDigestOrSpan(rig, repo, cycles);
    }
}

// A half of the handoff that fails every time: the prepare records it, never reads as ready,
// and the desk's gap line says what failed in its own words.
TEST(LocalModelPrepareTest, AHalfThatKeepsFailingKeepsTheChatFromReady) {
    CoverageModel model;
    model.summaryFailed = true;
    model.halfAlwaysFails = true;
    PrepareRig rig(32768, model.server(), kShortRequestTimeout);
    const std::string repo = rig.dir.str() + "/repo";
    std::filesystem::create_directories(repo + "/src");
    rig.dir.write("chat.jsonl", toolHeavyChat(repo, 60));

    const CloseoutPrimer::Outcome outcome = rig.prepare();
    ASSERT_TRUE(outcome.readiness);
    EXPECT_EQ(outcome.readiness->kind, DaemonPromptState::Kind::warming);
    const std::optional<CloseoutStoreState> store = rig.store();
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->hasCurrentBake());
    EXPECT_TRUE(store->isHeldBackByFailures());
    ASSERT_FALSE(store->generationFailures.empty());
    EXPECT_EQ(store->generationFailures.back().reason,
              CloseoutGenerationFailure::kPartWithoutHandoff);
    EXPECT_TRUE(isTimedOutReason(store->generationFailures.back().cause.value_or("")));
}

// One pass over a chat whose combinations the server cannot make: what the server states and
// holds meanwhile, whether it is a prepare the user asks for or the warming pass, how the server
// answers, and what the pass comes to.
enum class Ends { ready, heldBack };  // held back: by what failed
enum class Sends {
    nothing,
    something,  // whatever it takes: the first pass, or one that ends ready
    // Each combination the first prepare sent (halves included), once, and no other: what is
    // held as too long for the context, tried again without a storm.
    theFirstCombinationsOnce,
    // Combinations the first prepare sent, each at most once per retry, never halved: answers
    // cut short, retried as any failure is.
    theFirstCombinationsPerRetry,
};
enum class Answers {
    whole,
    capped,  // cut to kAnswerCap words for length
    // Combinations cut to kCombinationCap words for length, no answer counting a usage.
    combinationsCappedWithoutUsage,
};
enum class Pass { prepare, warm };

struct HeldStep {
    std::optional<std::int64_t> reported;  // by "/props"; nothing: it fails
    std::int64_t enforced;
    Ends ends;
    Sends sends;
    Answers answers = Answers::whole;
    Pass pass = Pass::prepare;
};

constexpr std::int64_t kAnswerCap = 5;
constexpr std::int64_t kCombinationCap = 400;

struct HeldCase {
    const char* name;
    std::size_t summaryWords;
    std::vector<HeldStep> steps;
    testing::NarrowContextModel::Overflow overflow =
        testing::NarrowContextModel::Overflow::refusedNamingContext;
    // The context a refusal names, when not the real one.
    std::optional<std::int64_t> named = std::nullopt;
    // Claimed by the usage of an answer cut short.
    std::optional<std::int64_t> claimedPromptTokens = std::nullopt;
    std::int64_t templateTokens = 0;   // the server's chat template adds to every prompt
    std::size_t combinationWords = 0;  // of a combination the server answers whole
};

// What a pass sent again is what the first prepare sent: no storm.
void expectNoStorm(Sends sends, const std::multiset<std::string>& combinations,
                   const std::multiset<std::string>& firstCombinations) {
    if (sends == Sends::theFirstCombinationsOnce) {
        EXPECT_EQ(combinations, firstCombinations);
    } else if (sends == Sends::theFirstCombinationsPerRetry) {
        EXPECT_FALSE(combinations.empty());
        for (const std::string& combination : combinations) {
            EXPECT_TRUE(firstCombinations.contains(combination));
            EXPECT_LE(combinations.count(combination), CloseoutPrimer::kFailureRetries);
        }
    }
}

// What a prepare leaves mapped: where the server answers whole, every piece of the chat is
// summarised, however small the context that held it (a piece too long is halved until it fits);
// where it cuts answers short, each piece and combination that failed was cut short, never taken
// for one too long for the context.
void expectMapped(const HeldStep& step, const CloseoutStoreState& store, std::int64_t chatSize) {
    if (step.answers == Answers::whole) {
        EXPECT_TRUE(store.failures.empty()) << store.failures.front().cause.value_or("");
        EXPECT_EQ(store.tailOffset, chatSize);
        return;
    }
    for (const CloseoutChunkFailure& piece : store.failures) {
        EXPECT_TRUE(isCutShortReason(piece.cause.value_or(""))) << piece.cause.value_or("");
    }
    EXPECT_FALSE(store.hasCombinesTooLong());
}

// A chat of sixteen long turns prepared pass after pass as the case's steps say.
void prepareThroughHeldSteps(const HeldCase& c) {
    std::multiset<std::string> firstCombinations;
    testing::NarrowContextModel model;
    model.summaryWords = c.summaryWords;
    model.overflow = c.overflow;
    model.named = c.named;
    model.claimedPromptTokens = c.claimedPromptTokens;
    model.templateTokens = c.templateTokens;
    model.combinationWords = c.combinationWords;
    model.handoff = [] { return passingHandoff(""); };
    PrepareRig rig(4096, model.server());  // each pass below states its own
    rig.dir.write("chat.jsonl", wordyChat(repositoryWithSources(rig.dir), 16));
    const auto chatSize = static_cast<std::int64_t>(std::filesystem::file_size(rig.path()));
    for (std::size_t step = 0; step < c.steps.size(); ++step) {
        SCOPED_TRACE("pass " + std::to_string(step + 1));
        const HeldStep& s = c.steps[step];
        rig.reportContext(s.reported);
        model.enforced = s.enforced;
        using Usage = testing::NarrowContextModel::Usage;
        const bool combinationsCapped = s.answers == Answers::combinationsCappedWithoutUsage;
        model.answerCap = s.answers == Answers::capped ? std::optional(kAnswerCap)
                          : combinationsCapped         ? std::optional(kCombinationCap)
                                                       : std::nullopt;
        model.capsCombinationsOnly = combinationsCapped;
        model.usage = combinationsCapped ? Usage::never : Usage::onCuts;
        const std::size_t before = rig.completions();
        if (s.pass == Pass::warm) {
            rig.warm();
        } else {
            const std::optional<DaemonPromptState> readiness = rig.prepare().readiness;
            ASSERT_TRUE(readiness);
            EXPECT_EQ(readiness->kind == DaemonPromptState::Kind::ready, s.ends == Ends::ready);
        }
        EXPECT_EQ(rig.completions() > before, s.sends != Sends::nothing)
            << rig.completions() - before;
        const std::multiset<std::string> combinations = rig.combinationsSince(before);
        if (step == 0) firstCombinations = combinations;
        expectNoStorm(s.sends, combinations, firstCombinations);
        const std::optional<CloseoutStoreState> store = rig.store();
        ASSERT_TRUE(store);
        EXPECT_EQ(store->isHeldBackByFailures(), s.ends == Ends::heldBack);
        if (s.pass == Pass::prepare) expectMapped(s, *store, chatSize);
    }
}

// A combination too long for the context is held back only while the server reports the
// context that the call filled: at that context preparing again sends nothing, and once a
// context that fits is there the chat heals. A report that differs (overstated, or lapsing to
// nothing) has each prepare the user asks for try it once more, no more.
TEST(LocalModelPrepareTest, ACombinationIsHeldOnlyWhileTheContextItFilledIsReported) {
    constexpr std::int64_t kOverstated = 1'000'000;
    using enum Ends;
    using enum Sends;
    // Two summaries of 2,200 words overflow 4,096 tokens; four fit 32,768. Two of 1,200 words
    // overflow 2,048; three fit 4,096. Two of 4,300 overflow 8,192. Two of 1,980 fit 4,096, but
    // not with a template of 200 tokens round them.
    const HeldCase cases[] = {
        {.name = "overstated once, then a context that fits",
         .summaryWords = 2200,
         .steps = {{kOverstated, 4096, heldBack, something}, {32768, 32768, ready, something}}},
        {.name = "overstated once, then the same real context",
         .summaryWords = 2200,
         .steps = {{kOverstated, 4096, heldBack, something},
                   {4096, 4096, heldBack, theFirstCombinationsOnce},
                   {4096, 4096, heldBack, nothing}}},
        // Each prepare the user asks for tries it once: the server may hold what it states by
        // then.
        {.name = "overstated for good",
         .summaryWords = 2200,
         .steps = {{kOverstated, 4096, heldBack, something},
                   {kOverstated, 4096, heldBack, theFirstCombinationsOnce},
                   {kOverstated, 4096, heldBack, nothing, Answers::whole, Pass::warm},
                   {kOverstated, 4096, heldBack, theFirstCombinationsOnce}}},
        {.name = "too long at 2,048, overstated once, then 4,096",
         .summaryWords = 1200,
         .steps = {{2048, 2048, heldBack, something},
                   {kOverstated, 2048, heldBack, theFirstCombinationsOnce},
                   {4096, 4096, ready, something}}},
        {.name = "the report lapsing: one retry, one more once it is back, then none",
         .summaryWords = 4300,
         .steps = {{8192, 8192, heldBack, something},
                   {std::nullopt, 8192, heldBack, theFirstCombinationsOnce},
                   {8192, 8192, heldBack, theFirstCombinationsOnce},
                   {8192, 8192, heldBack, nothing}}},
        {.name = "refused at the context reported, a chat template pushing it over",
         .summaryWords = 1980,
         .steps = {{4096, 4096, heldBack, something},
                   {4096, 4096, heldBack, nothing},
                   {8192, 8192, ready, something}},
         .templateTokens = 200},
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.name);
        prepareThroughHeldSteps(c);
    }
}

// A combination is held back only at a context the server can really have refused it at: a
// completion cut for length shows the tokens it held, a refusal's context is believed only up
// to the prompt it refused, and where nothing tells the context (no "/props", a refusal naming
// none) a prepare the user asks for tries it once more, while the warming pass sends nothing.
TEST(LocalModelPrepareTest, ACombinationIsHeldOnlyAtAContextThatCanHaveRefusedIt) {
    using Overflow = testing::NarrowContextModel::Overflow;
    constexpr std::int64_t kOverstated = 1'000'000;
    using enum Ends;
    using enum Sends;
    const HeldStep warmAt2048 = {std::nullopt, 2048, heldBack, nothing, Answers::whole, Pass::warm};
    // Two summaries of 1,200 words overflow 2,048 tokens; three fit 4,096.
    const HeldCase cases[] = {
        {.name = "cut for length, overstated once, then 4,096",
         .summaryWords = 1200,
         .steps = {{2048, 2048, heldBack, something},
                   {kOverstated, 2048, heldBack, theFirstCombinationsOnce},
                   {kOverstated, 2048, heldBack, theFirstCombinationsOnce},
                   {4096, 4096, ready, something}},
         .overflow = Overflow::cutForLength},
        {.name = "a refusal naming 1,000,000 for a prompt far smaller",
         .summaryWords = 1200,
         .steps = {{2048, 2048, heldBack, something},
                   {2048, 2048, heldBack, nothing},
                   {4096, 4096, ready, something}},
         .named = kOverstated},
        {.name = "a refusal naming 2^63-1",
         .summaryWords = 1200,
         .steps = {{2048, 2048, heldBack, something},
                   {2048, 2048, heldBack, nothing},
                   {4096, 4096, ready, something}},
         .named = std::numeric_limits<std::int64_t>::max()},
        {.name = "a refusal naming nothing, overstated once, then 4,096",
         .summaryWords = 1200,
         .steps = {{2048, 2048, heldBack, something},
                   {kOverstated, 2048, heldBack, theFirstCombinationsOnce},
                   {kOverstated, 2048, heldBack, theFirstCombinationsOnce},
                   {4096, 4096, ready, something}},
         .overflow = Overflow::refusedNamingNothing},
        {.name = "no \"/props\" and a refusal naming nothing",
         .summaryWords = 1200,
         .steps = {{std::nullopt, 2048, heldBack, something},
                   warmAt2048,
                   {std::nullopt, 2048, heldBack, theFirstCombinationsOnce},
                   warmAt2048,
                   {std::nullopt, 4096, ready, something}},
         .overflow = Overflow::refusedNamingNothing},
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.name);
        prepareThroughHeldSteps(c);
    }
}

// What held a chat back heals on the next prepare the user asks for once the server can do the
// work: answers cut short by a limit on their length, whatever usage the cut claims and whether
// or not "/props" states a context (never halved), or claiming none while their prompts fall
// short of the context (never held at it); a combination held while "/props" lapses and
// the server's context grows; one held under a "/props" that overstated the context, once the
// server holds what it stated, its pieces summarised meanwhile at the context it really holds.
TEST(LocalModelPrepareTest, WhatHeldAChatBackHealsOnTheNextAskedPrepare) {
    using Overflow = testing::NarrowContextModel::Overflow;
    using enum Ends;
    using enum Sends;
    using enum Answers;
    const HeldCase cases[] = {
        {.name = "answers capped, then not",
         .summaryWords = 0,
         .steps = {{4096, 4096, heldBack, something, capped},
                   {4096, 4096, heldBack, theFirstCombinationsPerRetry, capped},
                   {4096, 4096, ready, something}}},
        {.name = "answers capped, their usage claiming 1,000,000 prompt tokens",
         .summaryWords = 0,
         .steps = {{4096, 4096, heldBack, something, capped}, {4096, 4096, ready, something}},
         .overflow = Overflow::cutForLength,
         .claimedPromptTokens = 1'000'000},
        {.name = "answers capped, summaries among them, no \"/props\"",
         .summaryWords = 40,
         .steps = {{std::nullopt, 32768, heldBack, something, capped},
                   {std::nullopt, 32768, ready, something}}},
        // Three summaries of 1,140 words: a combination of them with the 400 words of the cap
        // would fill 4,096, but its prompt alone does not.
        {.name = "combinations near the ceiling capped at 400 words without usage, then not",
         .summaryWords = 1140,
         .steps = {{4096, 4096, heldBack, something, combinationsCappedWithoutUsage},
                   {4096, 4096, ready, something}},
         .combinationWords = 500},
        {.name = "held at 8,192, then \"/props\" lapsing while the context grows",
         .summaryWords = 4300,
         .steps = {{8192, 8192, heldBack, something}, {std::nullopt, 32768, ready, something}}},
        {.name = "refused under a \"/props\" of 32,768 while 4,096 held, until it holds 32,768",
         .summaryWords = 2200,
         .steps = {{32768, 4096, heldBack, something},
                   {32768, 4096, heldBack, theFirstCombinationsOnce},
                   {32768, 32768, ready, something}}},
        {.name = "cut for length under a \"/props\" of 32,768 while 4,096 held, until it "
                 "holds 32,768",
         .summaryWords = 2200,
         .steps = {{32768, 4096, heldBack, something},
                   {32768, 4096, heldBack, theFirstCombinationsOnce},
                   {32768, 32768, ready, something}},
         .overflow = Overflow::cutForLength},
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.name);
        prepareThroughHeldSteps(c);
    }
}

// A server of 2,048 tokens, wherever it states them or if it states none, and whatever it does
// with a prompt over them: each piece is summarised from its whole prompt (never from what was
// left of one the server shortened, which it answers as if whole), the chat is ready after one
// prepare within a bounded number of calls, and where the context is stated no prompt over it
// is sent.
TEST(LocalModelPrepareTest, EachPieceIsSummarisedWholeAtTheContextItsServerHas) {
    using Overflow = testing::NarrowContextModel::Overflow;
    using Usage = testing::NarrowContextModel::Usage;
    constexpr std::int64_t kContext = 2048;
    enum class States { nothing, runningModels, loadedInstances, modelList };
    struct Case {
        const char* name;
        Overflow overflow;
        bool tokenizer;
        Usage usage;
        States states;  // where the server states its context
        std::size_t maxCalls;
    };
    const Case cases[] = {
        {"\"stop\" answers of shortened prompts, /tokenize, stating nothing", Overflow::shortened,
         true, Usage::onCuts, States::nothing, 16},
        {"\"stop\" answers of shortened prompts, no /tokenize, Ollama's /api/ps",
         Overflow::shortened, false, Usage::always, States::runningModels, 200},
        {"\"stop\" answers of shortened prompts, no /tokenize, LM Studio's loaded instances",
         Overflow::shortened, false, Usage::always, States::loadedInstances, 200},
        {"refusals naming nothing, vLLM's /v1/models", Overflow::refusedNamingNothing, true,
         Usage::onCuts, States::modelList, 12},
        {"cuts for length filling the context, no /tokenize, stating nothing",
         Overflow::cutForLength, false, Usage::onCuts, States::nothing, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::NarrowContextModel model;
        model.enforced = kContext;
        model.overflow = c.overflow;
        model.usage = c.usage;
        model.summaryWords = 40;
        model.handoff = [] { return passingHandoff(""); };
        PrepareRig rig(kContext, model.server());
        rig.reportContext(std::nullopt);
        FakeModelServer& server = rig.server();
        server.tokenizer = c.tokenizer;
        (c.states == States::runningModels     ? server.runningContext
         : c.states == States::loadedInstances ? server.loadedContext
         : c.states == States::modelList       ? server.listedContext
                                               : server.contextSize) = kContext;
        if (c.states == States::nothing) rig.reportContext(std::nullopt);
        rig.dir.write("chat.jsonl", terseChat(repositoryWithSources(rig.dir), 16));

        EXPECT_EQ(rig.prepare().readiness, DaemonPromptState::ready());
        const std::optional<CloseoutStoreState> store = rig.store();
        ASSERT_TRUE(store);
        EXPECT_TRUE(store->failures.empty());
        for (const CloseoutChunk& chunk : store->chunks) {
            EXPECT_EQ(chunk.summary.find(testing::NarrowContextModel::kReadInPart),
                      std::string::npos);
        }
        EXPECT_LE(rig.completions(), c.maxCalls);
        if (c.states != States::nothing) {
            EXPECT_EQ(model.overflows.load(), 0);
        }
        ::testing::Test::RecordProperty(c.name, std::to_string(rig.completions()) + " calls");
    }
}

}  // namespace
}  // namespace tolvin
