#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "synth/file_sink.h"
#include "synth/json_out.h"
#include "synth/rng.h"
#include "synth/text_pools.h"

namespace tolvin::bench {

struct HistoryStats {
    std::uint64_t bytes = 0;
    std::uint64_t projects = 0;
    std::uint64_t mainFiles = 0;
    std::uint64_t subagentFiles = 0;
    std::uint64_t resumedChats = 0;
    std::uint64_t lines = 0;
    std::uint64_t assistantTurns = 0;
    std::uint64_t images = 0;
    std::uint64_t compactions = 0;
    std::uint64_t truncatedLines = 0;
    std::uint64_t invalidUtf8Lines = 0;
};

// What every chat of one history shares.
struct SynthWorld {
    Rng& rng;
    const TextPools& pools;
    HistoryStats& stats;
};

struct ProjectInfo {
    std::filesystem::path folder;    // <projects root>/-home-dev-app-N
    std::string cwd;                 // /home/dev/app-N
    std::vector<std::string> files;  // absolute paths of the project's source files
};

struct ChatPlan {
    std::string sessionId;
    std::uint64_t budgetBytes = 0;  // own lines (not resumed ones); stops after the step past it
    std::int64_t startMs = 0;       // Unix milliseconds
    std::string model;
    bool oneHourCache = false;
    std::string agentId;            // set for a sub-agent transcript
    std::string firstPrompt;        // a sub-agent's task
    std::string_view resumedLines;  // an earlier chat's opening lines, repeated as a resume does
    bool recordOpening = false;     // keep this file's opening lines for a later resume
};

// Writes one transcript file: a main chat (typed prompts, streamed assistant turns, tool
// results, slash commands, compactions, and sub-agent transcripts beside it) or a sub-agent's.
class ChatWriter {
  public:
    ChatWriter(SynthWorld& world, const ProjectInfo& project, ChatPlan plan,
               const std::filesystem::path& file);
    ChatWriter(const ChatWriter&) = delete;
    ChatWriter& operator=(const ChatWriter&) = delete;

    // Writes the whole file; returns the instant of its last line (Unix milliseconds).
    std::int64_t write();
    // The opening lines kept when the plan asked for them.
    std::string takeOpening() { return std::move(opening_); }

  private:
    struct Usage {
        std::int64_t input = 0;
        std::int64_t output = 0;
        std::int64_t cacheRead = 0;
        std::int64_t cache5m = 0;
        std::int64_t cache1h = 0;
    };
    enum class Tool { read, bash, edit, write, grep, glob, todo, task, mcp };
    struct ToolCall {
        Tool tool;
        std::string id;
        std::string block;  // the tool_use content block, as JSON
        std::string filePath;
        std::string command;
        std::string prompt;
    };

    bool sidechain() const { return !plan_.agentId.empty(); }
    std::int64_t contextTokens() const { return systemTokens_ + conversationTokens_; }

    void promptStep();
    void sidechainBody();
    void agentRounds(int rounds);
    void finalAnswer();
    void toolRound();
    bool maybeCompact();
    void compaction(const char* trigger);
    void slashCommand();
    void typedPrompt();
    void apiErrorLine();
    void summaryLine();
    void snapshotLine();
    void userPause();

    ToolCall makeToolCall();
    std::string bashCommand();
    const std::string& pickFile();
    void writeToolResult(const ToolCall& call);
    void runSubagent(const ToolCall& call);

    Usage nextUsage();
    void writeAssistantTurn(const std::vector<std::string>& blocks, std::int64_t outputTokens);
    void writeSyntheticTurn(std::string_view text, bool apiError);
    void writeUserText(std::string_view content, bool isMeta);

    std::string textBlock(std::size_t bytes);
    std::string thinkingBlock();
    std::string imageBlock();

    // Line framing: the common leading keys, then uuid and timestamp, then the line's end.
    void beginLine(JsonOut& j);
    void stampLine(JsonOut& j);
    std::string timestampText() const;
    void emit();
    void advance(std::int64_t ms) { nowMs_ += ms; }

    SynthWorld& world_;
    Rng& rng_;
    const TextPools& pools_;
    const ProjectInfo& project_;
    ChatPlan plan_;
    FileSink sink_;

    std::string line_;
    std::string scratch_;
    std::string parentUuid_;
    std::string version_;
    std::string gitBranch_;
    std::int64_t nowMs_ = 0;
    std::string model_;
    std::string cachedModel_;
    std::int64_t systemTokens_ = 0;
    std::int64_t conversationTokens_ = 0;
    std::int64_t cachedTokens_ = 0;
    std::int64_t lastAssistantMs_ = 0;
    std::int64_t compactAt_ = 0;
    int imageLoopLeft_ = 0;
    std::string opening_;
    bool recording_ = false;
};

}  // namespace tolvin::bench
