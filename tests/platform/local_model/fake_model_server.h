#pragma once

// A fake local model server for the runner's tests: lists one model, states its context size
// (or fails to, as a busy server's "/props" may) and, as other servers do, in its model list
// (vLLM's "max_model_len"), its running models (Ollama's "/api/ps") or its own listing of loaded
// instances (LM Studio's "/api/v1/models"), these two only once a chat completion has loaded the
// model where `loadsOnRequest`; counts tokens as whitespace-separated words, as llama.cpp's
// "/tokenize" takes them ({"content"}) or vLLM's ({"model", "prompt"}), or has no "/tokenize";
// and answers chat completions through `complete`, which gets the request document and returns
// the answer. Runner options point at it, with the usual ports replaced by one that refuses
// connections.

#include <atomic>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "base/json/json_doc.h"
#include "platform/local_model/local_model_tier1_runner.h"
#include "support/fake_chat_server.h"
#include "support/scoped_env.h"
#include "support/scoped_home.h"

namespace tolvin::testing {

inline std::string completion(const std::string& content, const std::string& finish = "stop") {
    json::Json message = {{"role", "assistant"}, {"content", content}};
    return json::Json{
        {"choices",
         json::Json::array({{{"index", 0}, {"message", message}, {"finish_reason", finish}}})}}
        .dump();
}

// A temporary home and config folder with none of the local model variables set: the system
// runner then finds only what the test configures, never a server the machine happens to run.
struct IsolatedLocalModelSettings {
    ScopedHome home;
    ScopedEnv url{LocalModelSettings::kUrlVariable, nullptr};
    ScopedEnv modelName{LocalModelSettings::kModelNameVariable, nullptr};
    ScopedEnv timeout{LocalModelSettings::kTimeoutVariable, nullptr};
};

class FakeModelServer {
  public:
    using Response = FakeChatServer::Response;

    // What "/props" states; nothing: it answers HTTP 500.
    std::optional<std::int64_t> contextSize = 8192;
    bool tokenizer = true;  // false: "/tokenize" is not there, as on servers without one
    bool vllmTokenizer = false;  // "/tokenize" takes {"model", "prompt"} and answers a "count"
    std::string modelList = R"({"object":"list","data":[{"id":"test-model","object":"model"}]})";
    // The context each other place states for the model; nothing: the place is not there.
    std::optional<std::int64_t> listedContext;   // in "/v1/models"
    std::optional<std::int64_t> runningContext;  // "/api/ps"
    std::optional<std::int64_t> loadedContext;   // "/api/v1/models"
    // The running and loaded listings name the model only once a chat completion loaded it.
    bool loadsOnRequest = false;
    std::string runningName = "test-model";  // the model "/api/ps" lists
    std::function<Response(const json::Json&)> complete = [](const json::Json&) {
        return Response{200, completion("a summary")};
    };

    FakeModelServer() {
        http.setHandler([this](const FakeChatServer::Request& request) { return answer(request); });
    }

    LocalModelRunnerOptions options() const {
        LocalModelRunnerOptions options;
        options.url = http.url();
        options.probeUrls = {closed.url()};
        options.cancel = &cancel;
        return options;
    }

    // The request documents the chat endpoint received, in order.
    std::vector<json::Json> chatRequests() const {
        std::vector<json::Json> documents;
        for (const auto& request : http.requestsTo("/v1/chat/completions")) {
            documents.push_back(json::parse(request.body));
        }
        return documents;
    }

    FakeChatServer http;
    ClosedPort closed;
    std::atomic<bool> cancel{false};

  private:
    std::atomic<bool> loaded_{false};

    std::string listing() const {
        if (!listedContext) return modelList;
        json::Json list = json::parse(modelList);
        for (json::Json& model : list["data"]) model["max_model_len"] = *listedContext;
        return list.dump();
    }

    bool isLoaded() const { return !loadsOnRequest || loaded_.load(); }

    Response tokenized(const std::string& body) const {
        const json::Json request = json::parse(body);
        const auto field = vllmTokenizer ? "prompt" : "content";
        if (!request.contains(field) || (vllmTokenizer && !request.contains("model"))) {
            return {400, R"({"error":{"message":"Field required","type":"BadRequestError"}})"};
        }
        std::istringstream words(json::requireString(request, field));
        json::Json tokens = json::Json::array();
        for (std::string word; words >> word;) tokens.push_back(tokens.size());
        json::Json answer{{"tokens", tokens}};
        if (vllmTokenizer) {
            answer["count"] = tokens.size();
            answer["max_model_len"] = listedContext.value_or(4096);
        }
        return {200, answer.dump()};
    }

    Response answer(const FakeChatServer::Request& request) {
        if (request.path == "/v1/models") return {200, listing()};
        if (request.path == "/api/ps" && runningContext) {
            json::Json running = json::Json::array();
            if (isLoaded()) {
                running.push_back({{"name", runningName},
                                   {"model", runningName},
                                   {"context_length", *runningContext}});
            }
            return {200, json::Json{{"models", running}}.dump()};
        }
        if (request.path == "/api/v1/models" && loadedContext) {
            json::Json instances = json::Json::array();
            if (isLoaded()) {
                instances.push_back(
                    {{"id", "test-model"}, {"config", {{"context_length", *loadedContext}}}});
            }
            return {200, json::Json{{"models",
                                     {{{"key", "test-model"},
                                       {"max_context_length", 131072},
                                       {"loaded_instances", instances}}}}}
                             .dump()};
        }
        if (request.path == "/props") {
            if (!contextSize) return {500, R"({"error":{"message":"busy"}})"};
            return {200,
                    json::Json{{"default_generation_settings", {{"n_ctx", *contextSize}}}}.dump()};
        }
        if (request.path == "/tokenize" && tokenizer) return tokenized(request.body);
        if (request.path == "/v1/chat/completions") {
            loaded_ = true;
            return complete(json::parse(request.body));
        }
        return {404, R"({"error":{"message":"File Not Found"}})"};
    }
};

}  // namespace tolvin::testing
