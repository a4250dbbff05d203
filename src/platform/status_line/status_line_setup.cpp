#include "platform/status_line/status_line_setup.h"

#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/files/atomic_file.h"
#include "base/json/json_nesting.h"
#include "base/places/projects_root.h"
#include "base/text/shell_quote.h"
#include "base/files/whole_file.h"

namespace tolvin::StatusLineSetup {
namespace {

// The user's settings keep the order they were written in, so the file changes only where
// Tolvin changed it.
using Document = nlohmann::ordered_json;

constexpr const char* kStatusLine = "statusLine";
constexpr const char* kType = "type";
constexpr const char* kCommand = "command";
constexpr std::string_view kThen = " --then ";
// How earlier installs ran the same job: tolvind's subcommand.
constexpr const char* kEarlierProgramName = "tolvind";
constexpr std::string_view kEarlierSubcommand = " statusline";

struct Settings {
    Document document = Document::object();
    std::optional<std::string> original;  // the file's text; nothing when there was no file
    mode_t mode = 0600;
    std::string target;  // the file itself, a symbolic link followed
};

// The settings as they are, or why they cannot be edited.
std::optional<Settings> load(const std::string& path, std::string& whyNot) {
    Settings settings;
    settings.target = path;
    std::error_code error;
    if (std::filesystem::is_symlink(path, error)) {
        settings.target = std::filesystem::weakly_canonical(path, error).string();
        if (error) {
            whyNot = "cannot follow the link " + path;
            return std::nullopt;
        }
    }
    struct stat info {};
    if (::stat(settings.target.c_str(), &info) != 0) {
        if (errno == ENOENT) return settings;
        whyNot = "cannot reach " + path;
        return std::nullopt;
    }
    settings.mode = info.st_mode & 07777;
    settings.original = readWholeFile(settings.target);
    if (!settings.original) {
        whyNot = "cannot read " + path;
        return std::nullopt;
    }
    if (json::nestsDeeperThan(*settings.original, json::kMaxNestingDepth)) {
        whyNot = path + " nests too deep to be Claude Code's settings; nothing changed";
        return std::nullopt;
    }
    try {
        settings.document = Document::parse(*settings.original);
    } catch (const Document::exception&) {
        whyNot = path + " is not valid JSON; nothing changed";
        return std::nullopt;
    }
    if (!settings.document.is_object()) {
        whyNot = path + " does not hold a JSON object; nothing changed";
        return std::nullopt;
    }
    return settings;
}

// The status command in the settings: absent, a string, or nothing usable (`usable` false).
std::optional<std::string> statusCommand(const Document& document, bool& usable) {
    usable = true;
    const auto line = document.find(kStatusLine);
    if (line == document.end() || line->is_null()) return std::nullopt;
    if (!line->is_object()) {
        usable = false;
        return std::nullopt;
    }
    const auto type = line->find(kType);
    const auto command = line->find(kCommand);
    if ((type != line->end() && *type != kCommand) || command == line->end() ||
        !command->is_string()) {
        usable = false;
        return std::nullopt;
    }
    return command->get<std::string>();
}

// The old file beside the new one, then the new one; both whole and atomic.
Outcome save(const Settings& settings, const std::string& path, std::string message) {
    try {
        if (settings.original) {
            writeFileAtomically(backupPath(settings.target), *settings.original, settings.mode);
            message += " (the old file is kept as " + backupPath(settings.target) + ")";
        }
        writeFileAtomically(settings.target, settings.document.dump(2) + "\n", settings.mode);
    } catch (const std::exception& error) {
        return {true, false, "cannot write " + path + ": " + error.what()};
    }
    return {false, true, std::move(message)};
}

}  // namespace

std::string settingsPath(const FileSystem& fm) {
    return joinPath(ProjectsRoot::claudeConfigFolder(fm), "settings.json");
}

std::string backupPath(const std::string& settingsPath) {
    return settingsPath + ".before-tolvin";
}

std::string programBeside(const std::string& executablePath) {
    return (std::filesystem::path(executablePath).parent_path() / kProgramName).string();
}

std::string command(const std::string& programPath, const std::optional<std::string>& previous) {
    std::string text = shellQuote(programPath);
    if (previous) text += std::string(kThen) + shellQuote(*previous);
    return text;
}

std::optional<OurCommand> parseCommand(std::string_view command) {
    auto program = takeShellQuoted(command);
    if (!program) return std::nullopt;
    const auto name = std::filesystem::path(program->first).filename();
    std::string_view rest = program->second;
    if (name == kEarlierProgramName && rest.starts_with(kEarlierSubcommand)) {
        rest.remove_prefix(kEarlierSubcommand.size());
    } else if (name != kProgramName) {
        return std::nullopt;
    }
    if (rest.empty()) return OurCommand{std::move(program->first), std::nullopt};
    if (!rest.starts_with(kThen)) return std::nullopt;
    auto previous = takeShellQuoted(rest.substr(kThen.size()));
    if (!previous || !previous->second.empty()) return std::nullopt;
    return OurCommand{std::move(program->first), std::move(previous->first)};
}

Status inspect(const std::string& settingsPath) {
    std::string whyNot;
    const auto settings = load(settingsPath, whyNot);
    if (!settings) return {State::unreadable, whyNot};
    bool usable = true;
    const auto current = statusCommand(settings->document, usable);
    return {current && parseCommand(*current) ? State::setUp : State::notSetUp, {}};
}

Outcome install(const std::string& settingsPath, const std::string& programPath) {
    std::string whyNot;
    auto settings = load(settingsPath, whyNot);
    if (!settings) return {true, false, whyNot};
    bool usable = true;
    const auto current = statusCommand(settings->document, usable);
    if (!usable) {
        return {
            true, false,
            "Claude Code's status line in " + settingsPath + " is not a command; nothing changed"};
    }
    if (const auto ours = current ? parseCommand(*current) : std::nullopt) {
        const std::string wanted = command(programPath, ours->previous);
        if (*current == wanted) {
            return {false, false, "Tolvin's status line is already set up in " + settingsPath};
        }
        (*settings->document.find(kStatusLine))[kCommand] = wanted;
        return save(*settings, settingsPath,
                    "Tolvin's status line in " + settingsPath + " now runs " + programPath);
    }
    if (current) {
        (*settings->document.find(kStatusLine))[kCommand] = command(programPath, current);
        return save(*settings, settingsPath,
                    "Tolvin's status line now shows in Claude Code, followed by your own status "
                    "command, in " +
                        settingsPath);
    }
    settings->document[kStatusLine] = {{kType, kCommand}, {kCommand, command(programPath, {})}};
    return save(*settings, settingsPath,
                "added Tolvin's status line to Claude Code's settings in " + settingsPath);
}

Outcome uninstall(const std::string& settingsPath) {
    std::string whyNot;
    auto settings = load(settingsPath, whyNot);
    if (!settings) return {true, false, whyNot};
    bool usable = true;
    const auto current = statusCommand(settings->document, usable);
    const auto ours = current ? parseCommand(*current) : std::nullopt;
    if (!ours) {
        return {false, false,
                "Tolvin's status line is not set up in " + settingsPath + "; nothing changed"};
    }
    if (ours->previous) {
        (*settings->document.find(kStatusLine))[kCommand] = *ours->previous;
        return save(
            *settings, settingsPath,
            "removed Tolvin's status line; your own status command is back in " + settingsPath);
    }
    settings->document.erase(kStatusLine);
    return save(*settings, settingsPath,
                "removed Tolvin's status line from Claude Code's settings in " + settingsPath);
}

}  // namespace tolvin::StatusLineSetup
