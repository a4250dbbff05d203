#include "platform/desk/system_terminal_launcher.h"

#include <algorithm>

#include "base/processes/executable_search.h"
#include "base/files/file_system.h"

namespace tolvin::desk {
namespace {

// Tried after $TERMINAL and x-terminal-emulator, most common desktops first.
constexpr const char* kCommonTerminals[] = {
    "gnome-terminal", "konsole", "xfce4-terminal", "mate-terminal", "kitty",
    "alacritty",      "foot",    "wezterm",        "xterm",
};

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A name is looked up in PATH; a path must be absolute and name an executable file.
std::optional<std::string> resolveTerminal(const std::string& value, const std::string& path) {
    if (value.empty()) return std::nullopt;
    if (value.find('/') == std::string::npos) return findExecutableOnPath(value, path);
    if (value.front() != '/') return std::nullopt;
    return findExecutableOnPath(lastPathComponent(value), folderOf(value));
}

// The terminal would look a bare name up in PATH itself, relative entries included, from the
// chat's folder, where a checked-out repository could hold a program of that name. A name found
// in an absolute entry goes as that path; one found nowhere stays, for the terminal to report.
FreshChatCommand withAbsoluteProgram(FreshChatCommand command, const std::string& path) {
    if (command.arguments.empty()) return command;
    std::string& program = command.arguments.front();
    if (program.find('/') != std::string::npos) return command;
    if (auto found = findExecutableOnPath(program, path)) program = std::move(*found);
    return command;
}

std::vector<std::string> withCommand(std::vector<std::string> arguments,
                                     const FreshChatCommand& command) {
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    return arguments;
}

}  // namespace

SystemTerminalLauncher::SystemTerminalLauncher(Environment environment,
                                               std::shared_ptr<DetachedProcessStarting> starter)
    : environment_(std::move(environment)), starter_(std::move(starter)) {}

std::string SystemTerminalLauncher::searchPath() const {
    const auto pathEntry = environment_.find("PATH");
    return pathEntry == environment_.end() ? "" : pathEntry->second;
}

std::vector<std::string> SystemTerminalLauncher::installedTerminals() const {
    const std::string path = searchPath();
    std::vector<std::string> names;
    if (const auto chosen = environment_.find("TERMINAL"); chosen != environment_.end()) {
        names.push_back(chosen->second);
    }
    names.push_back("x-terminal-emulator");
    names.insert(names.end(), std::begin(kCommonTerminals), std::end(kCommonTerminals));
    std::vector<std::string> found;
    for (const std::string& name : names) {
        auto terminal = resolveTerminal(name, path);
        if (terminal && std::find(found.begin(), found.end(), *terminal) == found.end()) {
            found.push_back(std::move(*terminal));
        }
    }
    return found;
}

std::vector<std::string> SystemTerminalLauncher::argumentsFor(const std::string& terminalPath,
                                                              const FreshChatCommand& command,
                                                              const std::string& cwd) {
    const std::string name = lastPathComponent(terminalPath);
    if (name == "gnome-terminal") {
        return withCommand({"--working-directory=" + cwd, "--"}, command);
    }
    if (name == "konsole") return withCommand({"--workdir", cwd, "-e"}, command);
    if (name == "xfce4-terminal" || name == "mate-terminal") {
        return withCommand({"--working-directory=" + cwd, "-x"}, command);
    }
    if (name == "kitty") return withCommand({"--directory", cwd}, command);
    if (name == "alacritty") return withCommand({"--working-directory", cwd, "-e"}, command);
    if (name == "foot") return withCommand({"--working-directory=" + cwd}, command);
    if (name == "wezterm") return withCommand({"start", "--cwd", cwd, "--"}, command);
    // xterm's form, which x-terminal-emulator promises: the program and its arguments after
    // -e, in the folder the terminal was started in.
    return withCommand({"-e"}, command);
}

TerminalLaunchOutcome SystemTerminalLauncher::launch(const FreshChatCommand& command,
                                                     const std::string& cwd) {
    const auto terminals = installedTerminals();
    if (terminals.empty()) return TerminalLaunchOutcome::noTerminalFound;
    const FreshChatCommand absolute = withAbsoluteProgram(command, searchPath());
    for (const std::string& terminal : terminals) {
        process::Spec spec;
        spec.executable = terminal;
        spec.arguments = argumentsFor(terminal, absolute, cwd);
        spec.workingDirectory = cwd;
        if (starter_->start(spec)) return TerminalLaunchOutcome::started;
    }
    return TerminalLaunchOutcome::failedToStart;
}

}  // namespace tolvin::desk
