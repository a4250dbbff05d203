#pragma once

// A chat for the closeout engine's tests: a transcript in a temporary folder, a private model
// gate and lock file, and a scripted runner. Lines are built with the shared transcript
// builders; `userWords` makes a user line of n distinct words.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "closeout/engine/closeout_engine.h"
#include "closeout/engine/closeout_engine_internal.h"
#include "support/home_file_system.h"
#include "support/scripted_runner.h"
#include "support/temp_dir.h"
#include "support/transcript_lines.h"

namespace tolvin::testing {

inline std::string numberedWords(std::size_t count, const std::string& prefix = "w") {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += (i ? " " : "") + prefix + std::to_string(i);
    return text;
}

inline Json userWords(std::size_t count, const std::string& prefix = "w") {
    return userText(numberedWords(count, prefix));
}

// The lines (each with its newline) of the recorded chat in fixtures/closeout/warming_chat,
// whose lines name the repository as "{root}", with `root` put in its place.
inline std::vector<std::string> warmingChatLines(const std::string& root) {
    std::ifstream in(std::string(TOLVIN_FIXTURES_DIR) + "/closeout/warming_chat/transcript.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        for (std::size_t at = line.find("{root}"); at != std::string::npos;
             at = line.find("{root}")) {
            line.replace(at, 6, root);
        }
        lines.push_back(line + "\n");
    }
    return lines;
}

// The "[file touched: ...]" markers of a text, in order, without repeats.
inline std::vector<std::string> touchedFiles(std::string_view text) {
    std::vector<std::string> files;
    static const std::string open = "[file touched: ";
    for (std::size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at)) {
        at += open.size();
        std::string file(text.substr(at, text.find(']', at) - at));
        if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
    }
    return files;
}

class EngineChat {
  public:
    EngineChat()
        : fm_(dir_.str() + "/home"),
          context_{Tier1ModelLocks(gate_, dir_.str() + "/runtime/tolvin-closeout/tier1.lock",
                                   std::chrono::milliseconds(5)),
                   &fm_,
                   {}} {}

    const std::string& path() const { return path_; }
    std::string root() const { return dir_.str() + "/repo"; }
    const TempDir& dir() const { return dir_; }
    Tier1Serializer& gate() { return gate_; }
    CloseoutEngineContext& context() { return context_; }
    ScriptedRunner runner;

    // Replaces the transcript with these lines, each ended by a newline.
    void write(const std::vector<Json>& lines) const { dir_.write("chat.jsonl", jsonl(lines)); }
    void append(const std::string& bytes) const {
        std::ofstream(path_, std::ios::app | std::ios::binary) << bytes;
    }
    std::int64_t size() const {
        return static_cast<std::int64_t>(std::filesystem::file_size(path_));
    }

    CloseoutBackgroundPassResult pass(const CloseoutStoreState& store) {
        return CloseoutEngine::backgroundPass(path_, store, runner, context_);
    }

  private:
    TempDir dir_;
    std::string path_ = dir_.str() + "/chat.jsonl";
    HomeFileSystem fm_;
    Tier1Serializer gate_;
    CloseoutEngineContext context_;
};

}  // namespace tolvin::testing
