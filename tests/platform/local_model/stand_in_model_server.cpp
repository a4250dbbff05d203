// A stand-in local model server, to try preparing a chat by hand against a context smaller
// than the server states:
//
//   stand_in_model_server --props N|fail --context M [--summary-words S]
//                         [--overflow refuse|refuse-unnamed|length] [--names K]
//                         [--cap C [--claim-prompt P]]
//
// "/props" states N tokens (or fails with HTTP 500), while prompts over M tokens (words) are
// refused as llama.cpp refuses them, naming M (or K); with "refuse-unnamed" refused naming no
// context; with "length" cut for length once the context is full. With a cap, every answer of
// more than C words is cut to C for length, as a server limiting its answers' length does, its
// usage counting the prompt's tokens (or P of them). It serves on a port of 127.0.0.1
// of its own, prints its URL on the first line and then one line per chat completion, and stops
// when its standard input closes. Point TOLVIN_LOCAL_MODEL_URL at the URL. Its handoff cites
// README.md of the chat's folder.

#include <charconv>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/local_model/narrow_context_model.h"

namespace {

using tolvin::testing::completion;
using tolvin::testing::FakeModelServer;
using tolvin::testing::NarrowContextModel;

constexpr const char* kUsage =
    "usage: stand_in_model_server --props N|fail --context M [--summary-words S]\n"
    "                             [--overflow refuse|refuse-unnamed|length] [--names K]\n"
    "                             [--cap C [--claim-prompt P]]\n";

std::optional<NarrowContextModel::Overflow> overflowNamed(std::string_view name) {
    using Overflow = NarrowContextModel::Overflow;
    if (name == "refuse") return Overflow::refusedNamingContext;
    if (name == "refuse-unnamed") return Overflow::refusedNamingNothing;
    if (name == "length") return Overflow::cutForLength;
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
    std::optional<std::int64_t> props;
    bool propsFail = false;
    std::optional<std::int64_t> context;
    std::int64_t summaryWords = 40;
    NarrowContextModel::Overflow overflow = NarrowContextModel::Overflow::refusedNamingContext;
    std::optional<std::int64_t> named;
    std::optional<std::int64_t> cap;
    std::optional<std::int64_t> claimedPrompt;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        const std::string_view value = argv[i + 1];
        if (flag == "--props" && value == "fail") {
            propsFail = true;
        } else if (flag == "--props") {
            props = positive(value);
        } else if (flag == "--context") {
            context = positive(value);
        } else if (flag == "--summary-words" && atLeast(0, value)) {
            summaryWords = *atLeast(0, value);
        } else if (flag == "--overflow" && overflowNamed(value)) {
            overflow = *overflowNamed(value);
        } else if (flag == "--names" && positive(value)) {
            named = positive(value);
        } else if (flag == "--cap" && positive(value)) {
            cap = positive(value);
        } else if (flag == "--claim-prompt" && positive(value)) {
            claimedPrompt = positive(value);
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (argc % 2 == 0 || !context || (!props && !propsFail) || (claimedPrompt && !cap)) {
        std::cerr << kUsage;
        return 2;
    }

    NarrowContextModel model;
    model.enforced = *context;
    model.summaryWords = static_cast<std::size_t>(summaryWords);
    model.overflow = overflow;
    model.named = named;
    model.answerCap = cap;
    model.claimedPromptTokens = claimedPrompt;
    model.handoff = handoff;
    FakeModelServer server;
    server.contextSize = props;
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
                ? (cut ? "cut for length at " : "refused at ") + std::to_string(model.enforced)
            : cut ? "cut short at " + std::to_string(*cap) + " words"
                  : "answered";
        std::cout << kind << " " << words << " words: " << what << std::endl;
        return response;
    };
    std::cout << server.http.url() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
