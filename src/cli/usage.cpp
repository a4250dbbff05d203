#include "cli/usage.h"

namespace tolvin::cli {

const char* helpText() {
    return R"(usage: tolvind [--once | --help]
       tolvind receipt [--root DIR] [--since YYYY-MM-DD] [--until YYYY-MM-DD] [--json] [--out FILE]
       tolvind statusline [--then CMD | --install | --uninstall]

tolvind           run the engine until SIGINT or SIGTERM: follow the Claude Code transcripts,
                  keep the feed current once a second and the receipt within a few minutes.
                  One engine runs per user; a second one says so and exits with status 2.
tolvind --once    scan the whole history once, write the feed and the receipt, print a short
                  report (files, chats, spend, where the feed and the receipt are).
tolvind --help    print this help.
tolvind receipt   meter the history once and print the plain-text receipt.
  --root DIR          meter DIR instead of the projects folder
  --since DAY         first UTC day metered (YYYY-MM-DD)
  --until DAY         last UTC day metered (YYYY-MM-DD)
  --json              print the receipt JSON instead
  --out FILE          write to FILE (replaced atomically) instead of standard output
tolvind statusline
                  Claude Code's status-line command: reads Claude Code's JSON on standard input,
                  records the plan-usage percents of a subscription login in
                  "plan-usage-history.json" in the application folder, and prints one line
                  ("5h 42% · 7d 17%", with today's avoidable dollars while the engine runs).
                  Always exits 0.
  --then CMD          afterwards run CMD (your own status command, through /bin/sh) with the
                      same input and print its output after the line
  --install           set Claude Code up to run it ($CLAUDE_CONFIG_DIR/settings.json, else
                      ~/.claude/settings.json), wrapping a status command already there; the
                      old file is kept as settings.json.before-tolvin. The command is
                      tolvin-statusline beside tolvind, the same job in a program that starts
                      without the engine's libraries.
  --uninstall         undo --install (of this or an earlier version)

The projects folder is $ZEMBER_ROOT (read only by a build that is not installed), else
$CLAUDE_CONFIG_DIR/projects, else ~/.claude/projects.
The feed is "tolvin-feed.json" and the engine lock "engine.lock" in the runtime folder
($XDG_RUNTIME_DIR/tolvin, else /run/user/UID/tolvin, else /tmp/tolvin-UID); the receipt is
"receipt.json" in the application folder ($XDG_DATA_HOME/Tolvin, else ~/.local/share/Tolvin).
Exit status: 0 done, 1 failed, 2 bad arguments or another engine running.
)";
}

}  // namespace tolvin::cli
