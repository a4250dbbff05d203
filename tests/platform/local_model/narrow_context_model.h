#pragma once

// A local model whose context holds fewer tokens than its server may state: a prompt longer
// than `enforced` tokens (words, as FakeModelServer counts them) is refused as llama.cpp
// refuses it, naming that context (or `named`), whatever "/props" says; or, as other servers
// do, refused naming no context, or cut for length once the context is full, with the usage
// of what it held, or shortened to `enforced` less `shortenedRoom` tokens and answered as if
// whole (finish "stop", its usage counting what was kept; its text ends with kReadInPart, for the
// test to see). Its summaries run to `summaryWords` words, so that a few of them overflow a
// small context; its combinations are one short sentence, or `combinationWords` words; its
// handoff is what `handoff` answers. With `answerCap`, as a server limiting every answer's length
// does, an answer of more words (a combination's only, with `capsCombinationsOnly`) is cut to
// that many for length, its usage counting the prompt's tokens (or `claimedPromptTokens`, as a
// server overstating them would) and those generated. `usage` says which answers count a usage:
// the cuts (as the server's answers always did), every answer, or none. A chat template of
// `templateTokens` wraps every prompt: they count against the context and in the usage, not in
// what "/tokenize" counts. With `usageShortBy`, every usage it adds counts that many prompt tokens
// fewer than it read. `overflows` counts the prompts over the context.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "platform/local_model/fake_model_server.h"

namespace tolvin::testing {

struct NarrowContextModel {
    using Response = FakeModelServer::Response;

    enum class Overflow { refusedNamingContext, refusedNamingNothing, cutForLength, shortened };
    enum class Usage { onCuts, always, never };

    static constexpr const char* kReadInPart = "[read in part]";

    std::int64_t enforced = 4096;
    Overflow overflow = Overflow::refusedNamingContext;
    std::optional<std::int64_t> named;  // the context a refusal names instead of `enforced`
    std::int64_t shortenedRoom = 300;
    std::size_t summaryWords = 0;
    std::size_t combinationWords = 0;
    std::function<Response()> handoff;
    std::optional<std::int64_t> answerCap;
    bool capsCombinationsOnly = false;
    std::optional<std::int64_t> claimedPromptTokens;
    std::int64_t templateTokens = 0;
    Usage usage = Usage::onCuts;
    std::int64_t usageShortBy = 0;
    mutable std::atomic<std::int64_t> overflows{0};

    static std::int64_t wordsIn(const std::string& text) {
        std::istringstream words(text);
        std::int64_t count = 0;
        for (std::string word; words >> word;) ++count;
        return count;
    }

    static bool isCombination(const std::string& prompt) {
        return prompt.starts_with("Combine the following");
    }

    // The server's answer to a chat completion request.
    Response answer(const json::Json& request) const {
        const std::string prompt = json::requireString(request["messages"][0], "content");
        const std::int64_t tokens = wordsIn(prompt) + templateTokens;
        if (tokens <= enforced) {
            return counted(capped(fullAnswer(request, prompt), prompt, tokens), tokens);
        }
        ++overflows;
        if (overflow != Overflow::shortened) return counted(overflowAnswer(tokens), tokens);
        const std::int64_t kept = std::max<std::int64_t>(enforced - shortenedRoom, 1);
        Response response = fullAnswer(request, prompt);
        if (response.status != 200) return response;
        json::Json document = json::parse(response.body);
        json::Json& content = document["choices"][0]["message"]["content"];
        if (!request.contains("response_format")) {
            content = content.get<std::string>() + " " + kReadInPart;
        }
        document["usage"] = {{"prompt_tokens", kept},
                             {"completion_tokens", wordsIn(content.get<std::string>())}};
        return counted({200, document.dump()}, kept);
    }

    Response fullAnswer(const json::Json& request, const std::string& prompt) const {
        if (request.contains("response_format")) return handoff();
        if (isCombination(prompt)) {
            if (combinationWords == 0) return {200, completion("A combined summary of the work.")};
            std::string combined = "A combined summary:";
            for (std::size_t word = 0; word < combinationWords; ++word) {
                combined += " merged" + std::to_string(word);
            }
            return {200, completion(combined)};
        }
        std::string summary = "A summary of the work:";
        for (std::size_t word = 0; word < summaryWords; ++word) {
            summary += " detail" + std::to_string(word);
        }
        return {200, completion(summary)};
    }

    // The answer with a usage or without, as `usage` says; `promptTokens` is what it read.
    Response counted(Response response, std::int64_t promptTokens) const {
        if (response.status != 200 || usage == Usage::onCuts) return response;
        json::Json document = json::parse(response.body);
        if (usage == Usage::never) {
            document.erase("usage");
        } else if (!document.contains("usage")) {
            const std::string content =
                json::requireString(document["choices"][0]["message"], "content");
            document["usage"] = {
                {"prompt_tokens", std::max<std::int64_t>(promptTokens - usageShortBy, 0)},
                {"completion_tokens", wordsIn(content)}};
        }
        return {200, document.dump()};
    }

    // The answer cut to `answerCap` words when it has more.
    Response capped(Response response, const std::string& prompt, std::int64_t promptTokens) const {
        if (!answerCap || response.status != 200) return response;
        if (capsCombinationsOnly && !isCombination(prompt)) return response;
        json::Json document = json::parse(response.body);
        std::istringstream words(json::requireString(document["choices"][0]["message"], "content"));
        std::string kept;
        std::int64_t count = 0;
        for (std::string word; words >> word; ++count) {
            if (count < *answerCap) kept += (kept.empty() ? "" : " ") + word;
        }
        if (count <= *answerCap) return response;
        document = json::parse(completion(kept, "length"));
        document["usage"] = {{"prompt_tokens", claimedPromptTokens.value_or(promptTokens)},
                             {"completion_tokens", *answerCap}};
        return {200, document.dump()};
    }

    // What the server answers to a prompt of `tokens` over the context.
    Response overflowAnswer(std::int64_t tokens) const {
        switch (overflow) {
            case Overflow::refusedNamingContext:
                return {400,
                        R"({"error":{"code":400,"message":"the request exceeds the available )"
                        R"(context size, try increasing it","type":"exceed_context_size_error",)"
                        R"("n_prompt_tokens":)" +
                            std::to_string(tokens) + R"(,"n_ctx":)" +
                            std::to_string(named.value_or(enforced)) + "}}"};
            case Overflow::refusedNamingNothing:
                return {400, R"({"error":"prompt too long; exceeded max context length by )" +
                                 std::to_string(tokens - enforced) + R"( tokens"})"};
            case Overflow::cutForLength:
            case Overflow::shortened:  // answered apart, in `answer`
                break;
        }
        // The context filled with what was kept of the prompt and the answer. As llama.cpp
        // shortens a prompt, whole blocks of half the context are dropped, so that what is kept
        // of a prompt depends on its length.
        const std::int64_t block = std::max<std::int64_t>(enforced / 2, 1);
        const std::int64_t prompt = enforced - block + tokens % block;
        json::Json cut = json::parse(completion("A combined", "length"));
        cut["usage"] = {{"prompt_tokens", prompt},
                        {"completion_tokens", enforced - prompt},
                        {"total_tokens", enforced}};
        return {200, cut.dump()};
    }

    // `answer`, for FakeModelServer::complete; this model must outlive the server.
    std::function<Response(const json::Json&)> server() {
        return [this](const json::Json& request) { return answer(request); };
    }
};

}  // namespace tolvin::testing
