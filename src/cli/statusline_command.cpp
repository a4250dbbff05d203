#include "cli/statusline_command.h"

#include <fmt/format.h>
#include <unistd.h>

#include "base/files/file_system.h"
#include "base/places/app_paths.h"
#include "base/places/install_layout.h"
#include "base/text/text.h"
#include "status_line/statusline_run.h"
#include "cli/usage.h"
#include "status_line/status_line_setup.h"

namespace tolvin::cli {
namespace {

// Claude Code is set up to run the small status-line program beside this one, which starts
// without the engine's libraries; a tolvind without it installs nothing.
StatusLineSetup::Outcome install(const std::string& settingsPath) {
    const std::string program =
        StatusLineSetup::programBeside(InstallLayout::ofThisProcess().executablePath);
    if (::access(program.c_str(), X_OK) != 0) {
        return {true, false,
                std::string(StatusLineSetup::kProgramName) +
                    " is not installed beside tolvind; nothing changed"};
    }
    StatusLineSetup::Outcome outcome = StatusLineSetup::install(settingsPath, program);
    // The status line records readings only into a folder that exists, and never makes it
    // itself (erase everything removes it): asking for the status line is the consent to
    // keep them.
    if (!outcome.failed && !AppPaths::createMissingFolders(AppPaths::applicationFolder())) {
        outcome.message += "; cannot make " + AppPaths::applicationFolder() +
                           ", so no plan usage is kept until Tolvin runs";
    }
    return outcome;
}

int setUp(bool install) {
    const std::string path = StatusLineSetup::settingsPath(RealFileSystem::shared());
    const StatusLineSetup::Outcome outcome =
        install ? cli::install(path) : StatusLineSetup::uninstall(path);
    fmt::print(outcome.failed ? stderr : stdout, "{}{}\n", outcome.failed ? "tolvind: " : "",
               text::replaceControls(outcome.message));
    return outcome.failed ? 1 : 0;
}

}  // namespace

int runStatusLineCommand(const std::vector<std::string>& args) {
    if (args.size() == 1 && (args[0] == "--install" || args[0] == "--uninstall")) {
        return setUp(args[0] == "--install");
    }
    if (const auto then = statusLineThen(args)) return showStatusLine(*then);
    fmt::print(
        stderr, "tolvind: statusline: unexpected argument {}; {}\n",
        text::replaceControls(args.front() == "--then" && args.size() > 2 ? args[2] : args.front()),
        kSeeHelp);
    return 2;
}

}  // namespace tolvin::cli
