#include "status_line/status_line_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <system_error>
#include <variant>
#include <vector>

#include "base/files/atomic_file.h"
#include "base/files/file_version_memo.h"
#include "base/files/whole_file.h"
#include "base/json/json_nesting.h"
#include "base/places/projects_root.h"
#include "base/text/shell_quote.h"
#include "status_line/json_member_text.h"

namespace tolvin::StatusLineSetup {
namespace {

// Read to learn what the settings say; the file itself is changed in its own text.
using Document = nlohmann::ordered_json;

constexpr const char* kStatusLine = "statusLine";
constexpr const char* kType = "type";
constexpr const char* kCommand = "command";
constexpr std::string_view kThen = " --then ";
// How earlier installs ran the same job: tolvind's subcommand.
constexpr const char* kEarlierProgramName = "tolvind";
constexpr std::string_view kEarlierSubcommand = " statusline";

// The shell form that still runs the user's own command when our program is gone (removed,
// moved, or a development build's folder deleted): Claude Code would otherwise show
// "not found" in place of the user's status line.
constexpr std::string_view kIfPresent = "if [ -x ";
constexpr std::string_view kThenExec = " ]; then exec ";
constexpr std::string_view kElseRun = "; else exec /bin/sh -c ";
constexpr std::string_view kEnd = "; fi";

struct Settings {
    Document document = Document::object();
    std::optional<std::string> original;  // the file's text; nothing when there was no file
    std::optional<FileVersion> version;   // the version read; nothing when there was no file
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
    settings.version = readFileVersion(settings.target);
    BoundedRead read = readWholeFileUpTo(settings.target, kMaxOutsideDocumentBytes);
    if (read.tooLarge) {
        whyNot = path + " is too large to be Claude Code's settings; nothing changed";
        return std::nullopt;
    }
    settings.original = std::move(read.bytes);
    if (!settings.original || !settings.version) {
        whyNot = "cannot read " + path;
        return std::nullopt;
    }
    // Claude Code takes an empty file for no settings, and writes into it.
    if (settings.original->empty()) return settings;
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

// What a change makes of the file: its new text, or no file at all.
struct Change {
    std::optional<std::string> text;  // nothing: the file is removed
    std::string message;
};

// Where the status line's command string lies in the text.
std::optional<JsonMemberText::Span> commandSpan(std::string_view text) {
    const auto object = JsonMemberText::topLevelObject(text);
    if (!object) return std::nullopt;
    const auto line = JsonMemberText::memberValue(text, *object, kStatusLine);
    if (!line || text[line->begin] != '{') return std::nullopt;
    return JsonMemberText::memberValue(text, *line, kCommand);
}

// The text with the status line's command replaced by `literal`, the rest of its object kept.
std::optional<std::string> withCommandLiteral(const std::string& text, const std::string& literal) {
    const auto value = commandSpan(text);
    if (!value) return std::nullopt;
    return JsonMemberText::replaced(text, *value, literal);
}

std::optional<std::string> withCommand(const std::string& text, const std::string& command) {
    return withCommandLiteral(text, JsonMemberText::stringLiteral(command));
}

// The user's command as the first file spelt it ("\u00e9" stays an escape), when that file
// holds the same command; else as JSON writes it.
std::string literalOfUsersCommand(const std::string& command, const std::string& target) {
    if (const auto first = readWholeFileUpTo(backupPath(target), kMaxOutsideDocumentBytes).bytes) {
        if (const auto span = commandSpan(*first)) {
            const std::string literal = first->substr(span->begin, span->end - span->begin);
            try {
                const auto decoded = Document::parse(literal);
                if (decoded.is_string() && decoded.get<std::string>() == command) return literal;
            } catch (const Document::exception&) {
                // A backup edited out of shape gives no literal: the command is written afresh.
            }
        }
    }
    return JsonMemberText::stringLiteral(command);
}

std::string statusLineValue(const std::string& command) {
    return "{\"type\": \"command\", \"command\": " + JsonMemberText::stringLiteral(command) + "}";
}

// The text with a status line of ours for `command` added (or set over a null one); a file
// made from nothing (or from an empty one) holds only that.
std::optional<std::string> withStatusLine(const std::optional<std::string>& text,
                                          const std::string& command) {
    if (!text || text->empty()) return "{\n  \"statusLine\": " + statusLineValue(command) + "\n}\n";
    return JsonMemberText::setMember(*text, kStatusLine, statusLineValue(command));
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The version of the file now, as `load` would take it.
std::optional<FileVersion> versionNow(const std::string& target) {
    return exists(target) ? readFileVersion(target) : std::nullopt;
}

// Whether the file as read already runs our command: then it is not the file as it was
// before Tolvin changed it (our install made it, or its first file was removed since).
bool holdsOurCommand(const Settings& settings) {
    bool usable = true;
    const auto current = statusCommand(settings.document, usable);
    return current && parseCommand(*current);
}

// The first file as it was is kept beside it, never overwritten by a later change; then the
// new text, or the file's removal. Both whole and atomic. `stale` is set, and the file left as
// it is, when it is not the version read: Claude Code wrote it meanwhile. That is checked last
// right before the rename (or the removal), after the syncs that take the most time.
Outcome save(const Settings& settings, const std::string& path, Change change, bool& stale) {
    const auto asRead = [&settings] { return versionNow(settings.target) == settings.version; };
    stale = !asRead();
    if (stale) return {true, false, {}};
    try {
        const std::string backup = backupPath(settings.target);
        if (settings.original && change.text && !exists(backup) && !holdsOurCommand(settings)) {
            writeFileAtomically(backup, *settings.original, settings.mode);
        }
        if (change.text && exists(backup))
            change.message += " (the first file is kept as " + backup + ")";
        if (change.text) {
            stale = !writeFileAtomicallyIf(settings.target, *change.text, settings.mode, asRead);
        } else if (!(stale = !asRead()) && ::unlink(settings.target.c_str()) != 0) {
            throw std::system_error(errno, std::generic_category(), "cannot remove it");
        }
        if (stale) return {true, false, {}};
    } catch (const std::exception& error) {
        return {true, false, "cannot write " + path + ": " + error.what()};
    }
    return {false, true, std::move(change.message)};
}

// Reads the settings, asks `plan` what to change, and saves it; once more when Claude Code
// wrote the file in between, then refuses.
Outcome edit(const std::string& path,
             const std::function<std::variant<Outcome, Change>(const Settings&)>& plan) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string whyNot;
        const auto settings = load(path, whyNot);
        if (!settings) return {true, false, whyNot};
        std::variant<Outcome, Change> planned;
        try {
            planned = plan(*settings);
        } catch (const std::exception& error) {
            return {true, false, "cannot edit " + path + ": " + error.what()};
        }
        if (auto* outcome = std::get_if<Outcome>(&planned)) return *outcome;
        bool stale = false;
        Outcome saved = save(*settings, path, std::move(std::get<Change>(planned)), stale);
        if (!stale) return saved;
    }
    return {true, false, path + " kept changing while Tolvin edited it; nothing changed"};
}

std::optional<OurCommand> parsePlain(std::string_view command) {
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

// `text` after `prefix`, and the shell word that follows it.
std::optional<std::pair<std::string, std::string_view>> wordAfter(std::string_view text,
                                                                  std::string_view prefix) {
    if (!text.starts_with(prefix)) return std::nullopt;
    return takeShellQuoted(text.substr(prefix.size()));
}

std::optional<OurCommand> parseGuarded(std::string_view command) {
    const auto tested = wordAfter(command, kIfPresent);
    if (!tested) return std::nullopt;
    const auto run = wordAfter(tested->second, kThenExec);
    if (!run || run->first != tested->first ||
        std::filesystem::path(run->first).filename() != kProgramName) {
        return std::nullopt;
    }
    if (run->second == kEnd) return OurCommand{run->first, std::nullopt};
    const auto previous = wordAfter(run->second, kThen);
    if (!previous) return std::nullopt;
    const auto fallback = wordAfter(previous->second, kElseRun);
    if (!fallback || fallback->first != previous->first || fallback->second != kEnd) {
        return std::nullopt;
    }
    return OurCommand{run->first, previous->first};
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

std::optional<std::string> findProgram(const std::string& executablePath,
                                       const std::optional<std::string>& buildFolder) {
    if (executablePath.empty()) return std::nullopt;
    std::vector<std::string> candidates{programBeside(executablePath)};
    if (buildFolder) {
        const std::filesystem::path built =
            std::filesystem::path(executablePath).parent_path() / *buildFolder / kProgramName;
        candidates.push_back(built.lexically_normal().string());
    }
    for (const std::string& candidate : candidates) {
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::string command(const std::string& programPath, const std::optional<std::string>& previous) {
    const std::string program = shellQuote(programPath);
    std::string text = std::string(kIfPresent) + program + std::string(kThenExec) + program;
    if (previous) {
        const std::string theirs = shellQuote(*previous);
        text += std::string(kThen) + theirs + std::string(kElseRun) + theirs;
    }
    return text + std::string(kEnd);
}

std::optional<OurCommand> parseCommand(std::string_view command) {
    if (auto guarded = parseGuarded(command)) return guarded;
    return parsePlain(command);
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
    return edit(settingsPath, [&](const Settings& settings) -> std::variant<Outcome, Change> {
        bool usable = true;
        const auto current = statusCommand(settings.document, usable);
        if (!usable) {
            return Outcome{true, false,
                           "Claude Code's status line in " + settingsPath +
                               " is not a command; nothing changed"};
        }
        const auto ours = current ? parseCommand(*current) : std::nullopt;
        const std::string wanted = command(programPath, ours ? ours->previous : current);
        if (ours && *current == wanted) {
            return Outcome{false, false,
                           "Tolvin's status line is already set up in " + settingsPath};
        }
        const auto text = current ? withCommand(*settings.original, wanted)
                                  : withStatusLine(settings.original, wanted);
        if (!text) {
            return Outcome{true, false,
                           settingsPath + " names its status line twice; nothing changed"};
        }
        if (ours) {
            return Change{text,
                          "Tolvin's status line in " + settingsPath + " now runs " + programPath};
        }
        if (current) {
            return Change{text,
                          "Tolvin's status line now shows in Claude Code, followed by your own "
                          "status command, in " +
                              settingsPath};
        }
        return Change{text,
                      "added Tolvin's status line to Claude Code's settings in " + settingsPath};
    });
}

// Nothing is left of a file that only our install made: no first file was kept for it, and
// without our status line it holds an empty object.
bool madeByUs(const Settings& settings, const std::string& text) {
    if (exists(backupPath(settings.target))) return false;
    try {
        const Document rest = Document::parse(text);
        return rest.is_object() && rest.empty();
    } catch (const Document::exception&) {
        return false;
    }
}

Outcome uninstall(const std::string& settingsPath) {
    return edit(settingsPath, [&](const Settings& settings) -> std::variant<Outcome, Change> {
        bool usable = true;
        const auto current = statusCommand(settings.document, usable);
        const auto ours = current ? parseCommand(*current) : std::nullopt;
        if (!ours) {
            return Outcome{
                false, false,
                "Tolvin's status line is not set up in " + settingsPath + "; nothing changed"};
        }
        const auto text =
            ours->previous
                ? withCommandLiteral(*settings.original,
                                     literalOfUsersCommand(*ours->previous, settings.target))
                : JsonMemberText::removeMember(*settings.original, kStatusLine);
        if (!text) {
            return Outcome{true, false,
                           settingsPath + " names its status line twice; nothing changed"};
        }
        if (ours->previous) {
            return Change{text,
                          "removed Tolvin's status line; your own status command is back "
                          "in " +
                              settingsPath};
        }
        if (madeByUs(settings, *text)) {
            return Change{std::nullopt, "removed Claude Code's settings file " + settingsPath +
                                            ", which held only Tolvin's status line"};
        }
        return Change{
            text, "removed Tolvin's status line from Claude Code's settings in " + settingsPath};
    });
}

}  // namespace tolvin::StatusLineSetup
