#pragma once

// A local model whose context holds fewer tokens than its server may state: a prompt longer
// than `enforced` tokens (words, as FakeModelServer counts them) is refused as llama.cpp
// refuses it, naming that context, whatever "/props" says. Its summaries run to `summaryWords`
// words, so that a few of them overflow a small context; its combinations are one short
// sentence; its handoff is what `handoff` answers.

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

#include "platform/local_model/fake_model_server.h"

namespace tolvin::testing {

struct NarrowContextModel {
    using Response = FakeModelServer::Response;

    std::int64_t enforced = 4096;
    std::size_t summaryWords = 0;
    std::function<Response()> handoff;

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
        const std::int64_t tokens = wordsIn(prompt);
        if (tokens > enforced) {
            return {400, R"({"error":{"code":400,"message":"the request exceeds the available )"
                         R"(context size, try increasing it","type":"exceed_context_size_error",)"
                         R"("n_prompt_tokens":)" +
                             std::to_string(tokens) + R"(,"n_ctx":)" + std::to_string(enforced) +
                             "}}"};
        }
        if (request.contains("response_format")) return handoff();
        if (isCombination(prompt)) return {200, completion("A combined summary of the work.")};
        std::string summary = "A summary of the work:";
        for (std::size_t word = 0; word < summaryWords; ++word) {
            summary += " detail" + std::to_string(word);
        }
        return {200, completion(summary)};
    }

    // `answer`, for FakeModelServer::complete; this model must outlive the server.
    std::function<Response(const json::Json&)> server() {
        return [this](const json::Json& request) { return answer(request); };
    }
};

}  // namespace tolvin::testing
