// A stand-in local model server, to try preparing a chat by hand against a context smaller
// than the server states, or stated elsewhere, or not at all:
//
//   stand_in_model_server [--props N|fail] --context M [--summary-words S]
//                         [--overflow refuse|refuse-unnamed|length|shorten] [--names K]
//                         [--cap C [--claim-prompt P] [--cap-combinations]]
//                         [--max-model-len N] [--ps N] [--loaded N] [--loads-on-request]
//                         [--tokenize on|off|vllm] [--usage cuts|always|never]
//                         [--usage-short K]
//
// "/props" states N tokens (or fails with HTTP 500, as it does when not given), while prompts
// over M tokens (words) are refused as llama.cpp refuses them, naming M (or K); with
// "refuse-unnamed" refused naming no context; with "length" cut for length once the context is
// full; with "shorten" shortened to M less 300 and answered as if whole, as Ollama does. With a
// cap, every answer (every combination's, with --cap-combinations) of more than C words is cut to
// C for length, as a server limiting its answers' length does, its usage counting the prompt's
// tokens (or P of them). --max-model-len states N in "/v1/models" (as vLLM does), --ps in
// "/api/ps" (Ollama), --loaded in "/api/v1/models" (LM Studio), these two, with
// --loads-on-request, only once a chat completion has loaded the model. "/tokenize" is there
// unless off, in llama.cpp's shape ({"content"}) or vLLM's ({"model", "prompt"}). --usage says
// which answers count a usage (default: the cuts); --usage-short K has each usage the server adds
// count K prompt tokens fewer than it read. It serves on a port of
// 127.0.0.1 of its own, prints its URL on the first line and then one line per chat completion,
// and stops when its standard input closes. Point TOLVIN_LOCAL_MODEL_URL at the URL. Its handoff
// cites README.md of the chat's folder.

#include <algorithm>
#include <charconv>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local_model/narrow_context_model.h"

namespace {

using tolvin::testing::completion;
using tolvin::testing::FakeModelServer;
using tolvin::testing::NarrowContextModel;

constexpr const char* kUsage =
    "usage: stand_in_model_server [--props N|fail] --context M [--summary-words S]\n"
    "                             [--overflow refuse|refuse-unnamed|length|shorten] [--names K]\n"
    "                             [--cap C [--claim-prompt P] [--cap-combinations]]\n"
    "                             [--max-model-len N] [--ps N] [--loaded N] [--loads-on-request]\n"
    "                             [--tokenize on|off|vllm] [--usage cuts|always|never]\n"
    "                             [--usage-short K]\n";

std::optional<NarrowContextModel::Usage> usageNamed(std::string_view name) {
    using Usage = NarrowContextModel::Usage;
    if (name == "cuts") return Usage::onCuts;
    if (name == "always") return Usage::always;
    if (name == "never") return Usage::never;
    return std::nullopt;
}

std::optional<NarrowContextModel::Overflow> overflowNamed(std::string_view name) {
    using Overflow = NarrowContextModel::Overflow;
    if (name == "refuse") return Overflow::refusedNamingContext;
    if (name == "refuse-unnamed") return Overflow::refusedNamingNothing;
    if (name == "length") return Overflow::cutForLength;
    if (name == "shorten") return Overflow::shortened;
    return std::nullopt;
}

std::optional<std::int64_t> atLeast(std::int64_t least, std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < least) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> positive(std::string_view text) {
    return atLeast(1, text);
}

// A handoff whose sections are long and varied enough for the checks.
FakeModelServer::Response handoff() {
    const tolvin::json::Json document = {
        {"state",
         "The parser now reads every record of the input file in one pass, keeps the offsets "
         "of each field, and reports malformed lines with their numbers. Error messages name "
         "the column where reading stopped. Large inputs stream through a fixed buffer instead "
         "of being loaded whole. The command line accepts a quiet flag for scripted runs. "
         "Tests cover empty files, trailing separators and lines longer than the buffer."},
        {"decisions",
         "Streaming was chosen over memory mapping because network folders misbehave under "
         "mapping. Offsets stay in bytes so that callers can seek without decoding again. "
         "Malformed lines are reported rather than skipped silently, since silent loss hid "
         "bugs before. The quiet flag suppresses progress only, never errors. Buffer size "
         "remains fixed at sixty four kilobytes until profiling shows a reason to change it."},
        {"next",
         "Measure throughput on the largest sample and compare it with last week's figures. "
         "Write the migration note for callers that relied on the old skipping behaviour. "
         "Review the error wording with the documentation team. Add a regression case for "
         "carriage returns inside quoted fields. Then prepare a release candidate and watch "
         "its crash reports for a day before tagging it."},
        {"filesTouched", "- README.md"},
        {"docUpdates", tolvin::json::Json::array()}};
    return {200, completion(document.dump())};
}

}  // namespace

int main(int argc, char** argv) {
    NarrowContextModel model;
    model.summaryWords = 40;
    FakeModelServer server;
    server.contextSize.reset();
    std::optional<std::int64_t> context;
    std::optional<std::int64_t> claimedPrompt;
    // Flags without a value.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (const auto at = std::find(args.begin(), args.end(), "--cap-combinations");
        at != args.end()) {
        model.capsCombinationsOnly = true;
        args.erase(at);
    }
    if (const auto at = std::find(args.begin(), args.end(), "--loads-on-request");
        at != args.end()) {
        server.loadsOnRequest = true;
        args.erase(at);
    }
    bool valid = args.size() % 2 == 0;
    for (std::size_t i = 0; valid && i + 1 < args.size(); i += 2) {
        const std::string_view flag = args[i];
        const std::string_view value = args[i + 1];
        if (flag == "--props" && value == "fail") {
            server.contextSize.reset();
        } else if (flag == "--props" && positive(value)) {
            server.contextSize = positive(value);
        } else if (flag == "--context" && positive(value)) {
            context = positive(value);
        } else if (flag == "--summary-words" && atLeast(0, value)) {
            model.summaryWords = static_cast<std::size_t>(*atLeast(0, value));
        } else if (flag == "--overflow" && overflowNamed(value)) {
            model.overflow = *overflowNamed(value);
        } else if (flag == "--names" && positive(value)) {
            model.named = positive(value);
        } else if (flag == "--cap" && positive(value)) {
            model.answerCap = positive(value);
        } else if (flag == "--claim-prompt" && positive(value)) {
            claimedPrompt = positive(value);
        } else if (flag == "--max-model-len" && positive(value)) {
            server.listedContext = positive(value);
        } else if (flag == "--ps" && positive(value)) {
            server.runningContext = positive(value);
        } else if (flag == "--loaded" && positive(value)) {
            server.loadedContext = positive(value);
        } else if (flag == "--tokenize" && (value == "on" || value == "off" || value == "vllm")) {
            server.tokenizer = value != "off";
            server.vllmTokenizer = value == "vllm";
        } else if (flag == "--usage-short" && atLeast(0, value)) {
            model.usageShortBy = *atLeast(0, value);
        } else if (flag == "--usage" && usageNamed(value)) {
            model.usage = *usageNamed(value);
        } else {
            valid = false;
        }
    }
    if (!valid || !context || (claimedPrompt && !model.answerCap) ||
        (model.capsCombinationsOnly && !model.answerCap)) {
        std::cerr << kUsage;
        return 2;
    }
    model.enforced = *context;
    model.claimedPromptTokens = claimedPrompt;
    model.handoff = handoff;
    std::mutex output;
    server.complete = [&](const tolvin::json::Json& request) {
        const FakeModelServer::Response response = model.answer(request);
        const std::string prompt = tolvin::json::requireString(request["messages"][0], "content");
        const char* kind = request.contains("response_format")         ? "handoff"
                           : NarrowContextModel::isCombination(prompt) ? "combine"
                                                                       : "summarize";
        const std::lock_guard lock(output);
        const std::int64_t words = NarrowContextModel::wordsIn(prompt);
        const bool cut = response.body.find(R"("finish_reason":"length")") != std::string::npos;
        const std::string what =
            words > model.enforced
                ? (cut ? "cut for length at "
                   : model.overflow == NarrowContextModel::Overflow::shortened ? "shortened at "
                                                                               : "refused at ") +
                      std::to_string(model.enforced)
            : cut ? "cut short at " + std::to_string(*model.answerCap) + " words"
                  : "answered";
        std::cout << kind << " " << words << " words: " << what << std::endl;
        return response;
    };
    std::cout << server.http.url() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
