#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "daemon/engine/setup_tax_capture.h"
#include "meter/pricing/cost_math.h"

namespace tolvin {

// One chat's live state, fed by its main transcript and its sub-agent transcripts alike.
// Instants are Unix seconds.
struct SessionLiveState {
    // Last path component of the first non-empty working directory seen; empty until then.
    std::string project;
    std::string projectDirPath;           // the project folder, as discovered
    std::optional<double> lastActivity;   // latest assistant line's instant; never moves back
    std::string lastModel;                // of the latest assistant line with tokens
    std::int64_t lastContextTokens = 0;   // its input + cache read + cache writes
    std::optional<double> contextTurnAt;  // its instant
    std::optional<double> lastCacheWriteAt;
    bool lastCacheWriteWasEphemeral1h = false;
    std::optional<double> setupTaxAt;  // instant of the captured first turn
    std::optional<SetupTaxCapture> setupTax;
    std::optional<std::string> customTitle;
    std::optional<std::string> aiTitle;
    // The user's first own words, whitespace collapsed, at most 80 characters.
    std::optional<std::string> firstUserMessage;
    // Of a chat whose lines before them held only Claude Code's text, the first command it ran
    // ("/review PR 42"), kept the same way: its title until the user writes.
    std::optional<std::string> firstCommand;

    // Keeps the chat's earliest turn with tokens: the first line seen, its further lines
    // (same request id) updating the counts, and an earlier line replacing a later one whatever
    // order they arrive in.
    void considerForSetupTax(double ts, const std::optional<std::string>& requestId,
                             const std::string& model, const TurnUsage& usage);

    bool operator==(const SessionLiveState&) const = default;
};

}  // namespace tolvin
