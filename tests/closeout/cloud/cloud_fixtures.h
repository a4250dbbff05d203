#pragma once

// Shared pieces of the cloud closeout tests: a chat (its transcript, its repository and a home
// folder) in a temporary folder, envelopes as the claude tool prints them, a fixed clock, and
// an in-process launcher that answers from a script of results.

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "closeout/cloud/cloud_process_launcher.h"
#include "closeout/cloud/cloud_runner.h"
#include "closeout/grading/fixture_repo.h"

namespace tolvin::testing {

inline std::string readParserChatFixture(const std::string& name) {
    std::ifstream in(std::string(TOLVIN_FIXTURES_DIR) + "/closeout/parser_chat/" + name,
                     std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// A handoff that passes C1 to C4 against ChatFixture: every file it cites exists.
inline std::string passingHandoff() {
    std::string handoff = readParserChatFixture("handoff.md");
    for (const std::string line :
         {"- src/legacy/old_parser.ts (deleted)\n", "- src/parser/lexer_v2.ts\n"}) {
        handoff.erase(handoff.find(line), line.size());
    }
    return handoff;
}

// Has every heading but fails C3 (and C4): its sections are far too short.
inline std::string failingHandoff() {
    return "## STATE\nshort\n\n## DECISIONS\nshort\n\n## NEXT\nshort\n\n## FILES TOUCHED\n- "
           "docs/parser.md";
}

inline nlohmann::json modelOutput(const std::string& handoff) {
    return {{"handoff", handoff},
            {"doc_updates", nlohmann::json::array({{{"path", "docs/parser.md"},
                                                    {"rationale", "explain the new positions"},
                                                    {"patch", "+..."}}})}};
}

// The tool's output envelope for a finished run.
inline std::string envelope(const std::string& sessionId, const nlohmann::json& structuredOutput) {
    nlohmann::json env = {{"type", "result"},
                          {"subtype", "success"},
                          {"is_error", false},
                          {"session_id", sessionId},
                          {"result", "done"},
                          {"permission_denials", nlohmann::json::array()},
                          {"structured_output", structuredOutput}};
    return env.dump();
}

// The chat being closed: its transcript (the parser fixture), the repository it worked in
// with the files the passing handoff cites, and a home folder for "~/" citations.
class ChatFixture {
  public:
    ChatFixture()
        : repo_({"src/parser/tokenize.ts", "tests/tokenize.test.ts", "docs/parser.md"},
                {"notes/parser-plan.md"}) {
        repo_.write("chats/chat-1.jsonl", readParserChatFixture("transcript.jsonl"));
    }

    const FixtureRepo& repo() const { return repo_; }
    const FileSystem& fm() const { return repo_.fm(); }
    std::string transcriptPath() const { return repo_.outside() + "/chats/chat-1.jsonl"; }
    std::string transcriptDirectory() const { return repo_.outside() + "/chats"; }

    CloudPacket packet() const {
        return CloudPacket{"chat-1", transcriptPath(), repo_.root(), std::nullopt, std::nullopt};
    }

  private:
    FixtureRepo repo_;
};

// Instants 100, 101, 102, ... (seconds since 2001), one per reading.
inline CloudRunner::Clock countingClock() {
    auto next = std::make_shared<double>(100);
    return [next] { return (*next)++; };
}

struct LaunchCall {
    std::string executablePath;
    std::vector<std::string> arguments;
    std::string prompt;
    std::string workingDirectory;
};

// Answers each launch with the next scripted reply: a result, or an exception text to throw.
// A reply may also run an action first (to change the world while the "tool" runs).
class ScriptedLauncher final : public CloudProcessLauncher {
  public:
    struct Reply {
        std::variant<CloudProcessResult, std::string> answer;
        std::function<void()> during;
    };

    explicit ScriptedLauncher(std::vector<Reply> replies) : replies_(std::move(replies)) {}

    CloudProcessResult launch(const std::string& executablePath,
                              const std::vector<std::string>& arguments,
                              const std::string& promptStdin,
                              const std::string& workingDirectory) const override {
        std::lock_guard lock(mutex_);
        calls_.push_back({executablePath, arguments, promptStdin, workingDirectory});
        if (calls_.size() > replies_.size()) throw CloudLaunchError("no scripted reply left");
        const Reply& reply = replies_[calls_.size() - 1];
        if (reply.during) reply.during();
        if (const auto* error = std::get_if<std::string>(&reply.answer)) {
            throw CloudLaunchError(*error);
        }
        return std::get<CloudProcessResult>(reply.answer);
    }

    std::vector<LaunchCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    std::vector<Reply> replies_;
    mutable std::mutex mutex_;
    mutable std::vector<LaunchCall> calls_;
};

inline ScriptedLauncher::Reply exitWith(int status, std::string out, std::string err = "") {
    return {CloudProcessResult{status, std::move(out), std::move(err)}, nullptr};
}

}  // namespace tolvin::testing
