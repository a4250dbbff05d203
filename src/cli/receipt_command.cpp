#include "cli/receipt_command.h"

#include "base/atomic_file.h"
#include "base/file_system.h"
#include "base/iso8601.h"
#include "base/json_doc.h"
#include "base/projects_root.h"
#include "meter/meter_engine.h"
#include "meter/plain_text_receipt.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace tolvin::cli {
namespace {

struct ReceiptArgs {
    std::string root;
    std::optional<std::string> since;
    std::optional<std::string> until;
    bool json = false;
    std::optional<std::string> out;
};

struct UsageError : std::runtime_error {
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
    return parsed;
}

void checkRoot(const std::string& root) {
    std::error_code ec;
    if (!std::filesystem::exists(root, ec)) throw UsageError("no such folder: " + root);
    if (!std::filesystem::is_directory(root, ec)) throw UsageError("not a folder: " + root);
    std::filesystem::directory_iterator probe(root, ec);
    if (ec) throw UsageError("cannot read " + root + ": " + ec.message());
}

// Shows "files N of M" on one updating line while stderr is a terminal.
MeterProgressCallback terminalProgress(bool& shown) {
    if (::isatty(STDERR_FILENO) == 0) return {};
    return [&shown](const MeterProgress& progress) {
        fmt::print(stderr, "\rreading transcripts: {} of {} files", progress.filesProcessed,
                   progress.totalFiles);
        std::fflush(stderr);
        shown = true;
    };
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
        checkRoot(parsed.root);
    } catch (const UsageError& error) {
        fmt::print(stderr, "tolvind receipt: {}\n", error.what());
        return 2;
    }
    MeterOptions options;
    options.root = parsed.root;
    options.since = parsed.since;
    options.until = parsed.until;
    bool progressShown = false;
    Receipt receipt = MeterEngine::run(options, terminalProgress(progressShown));
    if (progressShown) fmt::print(stderr, "\r\033[K");
    try {
        emit(parsed.json ? encodeReceipt(receipt, true) : renderPlainTextReceipt(receipt), parsed.out);
    } catch (const std::exception& error) {
        fmt::print(stderr, "tolvind receipt: {}\n", error.what());
        return 1;
    }
    return 0;
}

}  // namespace tolvin::cli
