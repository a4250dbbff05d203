#pragma once

// What one server's answers have shown of its model's context, for the runner that asked: the
// context two cuts for length, or a prompt shown cut, filled; the most one request held; how many
// bytes its tokens hold; and whether its answers contradicted what was sent. A server or model
// other than the last one's starts afresh. Not thread-safe: the runner locks round it.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/local_model/local_model_protocol.h"

namespace tolvin {

class LocalModelContextMemory {
  public:
    struct Model {
        std::string base;
        std::string model;
        bool operator==(const Model&) const = default;
    };

    // The context to size pieces to: the one `stated`, unless answers given under that same
    // statement (or none) showed a smaller one. A stated context the answers contradict gives way
    // to what they show; one stated anew is believed again until answers show otherwise.
    std::optional<std::int64_t> context(const Model& model,
                                        std::optional<std::int64_t> stated) const;
    // Whether context() is what answers showed in place of a larger one stated.
    bool overrulesStated(const Model& model, std::optional<std::int64_t> stated) const;

    // What the answer to a request, whose usage is `usage`, shows while `stated` is stated.
    void learn(const Model& model, std::optional<std::int64_t> stated,
               const LocalModelProtocol::AnswerUsage& usage);

    // Whether an answer that ended of itself counted a usage: only then does a usage tell a prompt
    // read whole.
    bool answersCountUsage(const Model& model) const {
        return holds(model) && answersCountUsage_.value_or(false);
    }
    // Whether any answer told answersCountUsage().
    bool usageTold(const Model& model) const { return holds(model) && answersCountUsage_; }
    void noteUsageCounted(const Model& model, bool counted);
    // The most tokens one request to `model` held, whole or cut, while `stated` was stated (0:
    // none seen): a server given another context may hold less.
    std::int64_t mostHeld(const Model& model, std::optional<std::int64_t> stated) const;
    // The tokens of `bytes` of text, by the bytes a token held in the prompts read whole; nothing
    // before any was.
    std::optional<std::int64_t> tokensOf(const Model& model, std::int64_t bytes) const;

    // Answers that contradict what was sent: nothing more is sent at `context` while the reason
    // stands. A context other than the one they met lifts it.
    void stall(const Model& model, std::optional<std::int64_t> context, std::string reason);
    std::optional<std::string> stalled(const Model& model,
                                       std::optional<std::int64_t> context) const;

  private:
    // Starts afresh for a model other than the last one's.
    void forModel(const Model& model);
    bool holds(const Model& model) const { return model_ && *model_ == model; }

    std::optional<Model> model_;
    // Learnt from answers, and what was stated when they were given.
    std::optional<std::int64_t> shown_;
    std::optional<std::int64_t> shownUnder_;
    std::optional<std::int64_t> lastCutTotal_;
    std::int64_t lastCutPrompt_ = 0;  // the prompt's tokens by that cut's usage
    std::int64_t mostHeld_ = 0;
    std::optional<std::int64_t> heldUnder_;
    std::optional<bool> answersCountUsage_;
    std::int64_t wholeBytes_ = 0;
    std::int64_t wholeTokens_ = 0;
    std::optional<std::string> stallReason_;
    std::optional<std::int64_t> stalledAt_;
};

}  // namespace tolvin
