#pragma once

// Sets Claude Code up to show Tolvin's status line, and undoes it: the "statusLine" command of
// Claude Code's settings file becomes `tolvind statusline`, wrapping the user's own status
// command with `--then` so that it still shows. Every other key stays as it was; the old file
// is kept beside the new one; a file that does not parse is never rewritten.

#include <optional>
#include <string>
#include <string_view>

#include "base/file_system.h"

namespace tolvin::StatusLineSetup {

// "<Claude Code's config folder>/settings.json": $CLAUDE_CONFIG_DIR, else ~/.claude.
std::string settingsPath(const FileSystem& fm);

// Where the file as it was before the last change is kept: "settings.json.before-tolvin".
std::string backupPath(const std::string& settingsPath);

// The status command for `tolvindPath`, wrapping `previous` when there is one:
// "'/usr/bin/tolvind' statusline --then 'previous'". Claude Code runs it through a shell, so
// both are quoted.
std::string command(const std::string& tolvindPath, const std::optional<std::string>& previous);

// A command that `command` made (for any program named "tolvind"), read back.
struct OurCommand {
    std::string tolvindPath;
    std::optional<std::string> previous;

    bool operator==(const OurCommand&) const = default;
};
std::optional<OurCommand> parseCommand(std::string_view command);

enum class State {
    notSetUp,    // no status command of ours (no file, no "statusLine", or someone else's)
    setUp,       // the status command is ours
    unreadable,  // the file exists but cannot be read or does not parse as a JSON object
};

struct Status {
    State state = State::notSetUp;
    std::string reason;  // for `unreadable`, one line saying why
};

Status inspect(const std::string& settingsPath);

struct Outcome {
    bool failed = false;
    bool changed = false;
    std::string message;  // one line: what changed, or why nothing did
};

// Adds Tolvin's status command (see above). Nothing changes when it is already there, when the
// file does not parse, or when its "statusLine" is not a command.
Outcome install(const std::string& settingsPath, const std::string& tolvindPath);

// Puts back what install replaced: the user's own command, or no "statusLine" at all.
Outcome uninstall(const std::string& settingsPath);

}  // namespace tolvin::StatusLineSetup
