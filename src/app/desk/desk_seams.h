#pragma once

// The desk's ways out of the application: a fresh chat in the user's terminal, the clipboard,
// the file manager, and the closeout services that prepare a chat on this computer and finish
// it with a cloud model. Each is an interface here; the Linux implementations live in
// src/platform/desk/ (the clipboard's in the Qt application), the live closeout ones in
// live_desk_closeout.h, and the tests give fakes.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "closeout/cloud/closeout_zember.h"
#include "daemon/closeout_actions/closeout_primer.h"
#include "daemon/closeout_actions/closeout_valve.h"

namespace tolvin::desk {

// Where work runs: the desk posts results to the main thread and blocking calls to a worker.
using DeskTask = std::function<void()>;
using DeskExecutor = std::function<void(DeskTask)>;

// A fresh Claude Code chat: the tool with the resume prompt as its one argument.
struct FreshChatCommand {
    std::vector<std::string> arguments;  // the executable first, then the prompt
    // Line ends made plain: CR LF, then a lone CR, become LF.
    static FreshChatCommand build(const std::string& prompt, const std::string& claudeExecutable);
    bool operator==(const FreshChatCommand&) const = default;
};

enum class TerminalLaunchOutcome {
    started,
    noTerminalFound,  // neither $TERMINAL, x-terminal-emulator nor a common one is installed
    failedToStart,    // one was found but could not be started
};

class TerminalLaunching {
  public:
    virtual ~TerminalLaunching() = default;
    // Starts the command in a new terminal window whose working folder is `cwd`, and returns
    // without waiting for it.
    virtual TerminalLaunchOutcome launch(const FreshChatCommand& command,
                                         const std::string& cwd) = 0;
};

class DeskPasteboardWriting {
  public:
    virtual ~DeskPasteboardWriting() = default;
    // Replaces the clipboard's text.
    virtual void setString(const std::string& text) = 0;
};

class DeskFileRevealing {
  public:
    // Called, on whichever thread did the work, when nothing could show the file or folder.
    using Failed = std::function<void()>;
    virtual ~DeskFileRevealing() = default;
    // Shows the file selected in a file manager window; returns without waiting.
    virtual void revealInFileManager(const std::string& path, Failed failed) = 0;
    virtual void openFolder(const std::string& path, Failed failed) = 0;
};

// Both closeout seams block their caller while the work runs; the view model calls them on a
// worker, never on the main thread.
class DeskPrimerTriggering {
  public:
    virtual ~DeskPrimerTriggering() = default;
    // May throw; the view model then marks the preparation failed.
    virtual CloseoutPrimer::Outcome prepareNow(const std::string& sessionId,
                                               const std::string& transcriptPath) = 0;
};

class DeskValveTriggering {
  public:
    virtual ~DeskValveTriggering() = default;
    // Nothing when the chat has no closeout store. Never throws.
    virtual std::optional<CloseoutValve::Outcome> trigger(
        const std::string& sessionId, const std::string& transcriptPath,
        const std::string& repoRoot, std::optional<CloseoutZember::CloudPin> pin,
        std::optional<double> counterfactualResumeUsd) = 0;
};

}  // namespace tolvin::desk
