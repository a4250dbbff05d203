// tolvin-statusline: Claude Code's status-line command, the job of `tolvind statusline` in a
// program of its own. Claude Code starts it after every reply, so it links only what that job
// needs and starts without loading the engine's libraries.

#include <cstdio>
#include <string>
#include <vector>

#include "base/log/program_name.h"
#include "status_line/statusline_run.h"

int main(int argc, char** argv) {
    tolvin::setProgramName("tolvin-statusline");
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const auto then = tolvin::statusLineThen(args)) {
        return tolvin::showStatusLine(*then);
    }
    std::fputs("tolvin-statusline: usage: tolvin-statusline [--then CMD]\n", stderr);
    return 2;
}
