#include "cli/receipt_command.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "base/files/atomic_file.h"
#include "base/files/file_system.h"
#include "base/json/json_doc.h"
#include "base/places/projects_root.h"
#include "base/places/projects_root_state.h"
#include "base/time/iso8601.h"
#include "cli/projects_root_check.h"
#include "cli/terminal_progress.h"
#include "meter/pass/meter_engine.h"
#include "meter/receipt/plain_text_receipt.h"

namespace tolvin::cli {
namespace {

struct ReceiptArgs {
    std::string root;
    bool rootGiven = false;  // --root, rather than the root Claude Code writes to
    std::optional<std::string> since;
    std::optional<std::string> until;
    bool json = false;
    std::optional<std::string> out;
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The root Claude Code writes to is not there yet: a new user's, who has no chats to receipt.
struct NoChatsYet : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string defaultRoot() {
    return ProjectsRoot::ofThisProcess(RealFileSystem::shared());
}

// A calendar day written YYYY-MM-DD.
bool isValidDay(const std::string& day) {
    return day.size() == 10 && iso8601::parse(day + "T00:00:00Z").has_value();
}

std::string valueOf(const std::vector<std::string>& args, std::size_t& i) {
    if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
    return args[++i];
}

ReceiptArgs parseArgs(const std::vector<std::string>& args) {
    ReceiptArgs parsed;
    parsed.root = defaultRoot();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--root") {
            parsed.root = valueOf(args, i);
            parsed.rootGiven = true;
        } else if (arg == "--since" || arg == "--until") {
            std::string day = valueOf(args, i);
            if (!isValidDay(day)) throw UsageError("not a day (YYYY-MM-DD): " + day);
            (arg == "--since" ? parsed.since : parsed.until) = day;
        } else if (arg == "--json") {
            parsed.json = true;
        } else if (arg == "--out") {
            parsed.out = valueOf(args, i);
        } else {
            throw UsageError("unknown argument: " + arg);
        }
    }
    // Days written YYYY-MM-DD compare as text.
    if (parsed.since && parsed.until && *parsed.since > *parsed.until) {
        throw UsageError("--since " + *parsed.since + " is after --until " + *parsed.until);
    }
    return parsed;
}

// A root that cannot be listed or entered would give an empty receipt as if there were no chats.
void checkRoot(const std::string& root, bool rootGiven) {
    const ProjectsRootState state = ProjectsRootState::of(root);
    if (state.kind == ProjectsRootState::Kind::missing) {
        if (!rootGiven) throw NoChatsYet(noProjectsFolderYet(root));
        throw UsageError("no such folder: " + root);
    }
    if (auto problem = state.problemLine()) throw UsageError(*problem);
}

// Checked before the pass, which may take minutes, rather than when its receipt is ready.
void checkOut(const std::optional<std::string>& out) {
    if (!out) return;
    if (auto problem = whyCannotReplace(*out))
        throw UsageError("cannot write the receipt: " + *problem);
}

// The pass skips what it cannot read and its receipt is that of the rest; one line says so.
void reportUnreadable(const std::string& root, const UnreadableEntries& unreadable) {
    if (unreadable.empty()) return;
    fmt::print(stderr, "tolvind receipt: {}\n",
               unreadable.line(root, "the receipt leaves them out"));
}

void emit(const std::string& output, const std::optional<std::string>& outPath) {
    if (outPath) {
        writeFileAtomically(*outPath, output + "\n", 0600);
    } else {
        fmt::print("{}\n", output);
    }
}

}  // namespace

int runReceiptCommand(const std::vector<std::string>& args) {
    ReceiptArgs parsed;
    try {
        parsed = parseArgs(args);
        checkRoot(parsed.root, parsed.rootGiven);
        checkOut(parsed.out);
    } catch (const UsageError& error) {
        fmt::print(stderr, "tolvind receipt: {}\n", error.what());
        return 2;
    } catch (const NoChatsYet& error) {
        fmt::print(stderr, "tolvind receipt: {}\n", error.what());
        return 0;
    }
    MeterOptions options;
    options.root = parsed.root;
    options.since = parsed.since;
    options.until = parsed.until;
    TerminalProgress progress;
    MeterEngine::ReceiptWithUnreadable pass;
    try {
        pass = MeterEngine::runOnce(options, progress.callback());
    } catch (...) {
        progress.clear();  // so that the error is read on a line of its own
        throw;
    }
    progress.clear();
    try {
        emit(parsed.json ? encodeReceipt(pass.receipt, true) : renderPlainTextReceipt(pass.receipt),
             parsed.out);
    } catch (const std::exception& error) {
        fmt::print(stderr, "tolvind receipt: {}\n", error.what());
        return 1;
    }
    reportUnreadable(parsed.root, pass.unreadable);
    return 0;
}

}  // namespace tolvin::cli
