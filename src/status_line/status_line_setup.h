#pragma once

// Sets Claude Code up to show Tolvin's status line, and undoes it: the "statusLine" command of
// Claude Code's settings file becomes `tolvin-statusline`, wrapping the user's own status
// command with `--then` so that it still shows, and running that command alone when the
// program is gone. The file is Claude Code's and often the user's own in a dotfiles
// repository: only the status line's member changes in the file's own text, every other byte
// stays; the first file is kept beside it and never overwritten; a file that does not parse is
// never rewritten; a file Claude Code writes while we edit is read again once, then left.
// Earlier installs wrote the program's path alone, or `tolvind statusline`; those forms are
// still recognised, undone, and replaced by install.

#include <optional>
#include <string>
#include <string_view>

#include "base/files/file_system.h"

namespace tolvin::StatusLineSetup {

// "<Claude Code's config folder>/settings.json": $CLAUDE_CONFIG_DIR, else ~/.claude.
std::string settingsPath(const FileSystem& fm);

// Where the file as it was before Tolvin first changed it is kept:
// "settings.json.before-tolvin".
std::string backupPath(const std::string& settingsPath);

// The program Claude Code runs, installed beside tolvind and tolvin.
inline constexpr const char* kProgramName = "tolvin-statusline";

// "<the folder of executablePath>/tolvin-statusline".
std::string programBeside(const std::string& executablePath);

// The status-line program for the running program at `executablePath`: beside it (as installed,
// and as tolvind's build folder holds it), else, for a program run from its build tree, in
// `buildFolder` (relative to the running program's folder), where that tree builds it. Nothing
// when neither is an executable file.
std::optional<std::string> findProgram(const std::string& executablePath,
                                       const std::optional<std::string>& buildFolder);

// The status command for `programPath`, wrapping `previous` when there is one:
// "if [ -x 'P' ]; then exec 'P' --then 'previous'; else exec /bin/sh -c 'previous'; fi", and
// "if [ -x 'P' ]; then exec 'P'; fi" without. Claude Code runs it through a shell, so every
// word of ours is quoted.
std::string command(const std::string& programPath, const std::optional<std::string>& previous);

// A command of ours read back: one that `command` made (for any program named
// "tolvin-statusline"), or that earlier installs made ("'/usr/bin/tolvin-statusline'" or
// "'/usr/bin/tolvind' statusline", for any program of those names, with "--then 'previous'").
struct OurCommand {
    std::string programPath;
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

// Adds Tolvin's status command for `programPath` (see above); a command of ours in another
// form or for another program is replaced, keeping the user's command it wraps. Nothing changes
// when that exact command is already there, when the file does not parse, or when its
// "statusLine" is not a command.
Outcome install(const std::string& settingsPath, const std::string& programPath);

// Puts back what install replaced: the user's own command, or no "statusLine" at all; a file
// that install made and that holds nothing else is removed.
Outcome uninstall(const std::string& settingsPath);

}  // namespace tolvin::StatusLineSetup
