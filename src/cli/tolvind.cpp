// tolvind: the headless engine. Wires subcommands to the core libraries; holds no logic.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "cli/receipt_command.h"

namespace {

constexpr const char* kUsage =
    "usage: tolvind receipt [--root DIR] [--since YYYY-MM-DD] [--until YYYY-MM-DD] [--json] "
    "[--out FILE]\n";

}  // namespace

int main(int argc, char** argv) {
    return tolvin::cli::exitStatusOf("tolvind", [&] {
        std::vector<std::string> args(argv + 1, argv + argc);
        if (!args.empty() && args.front() == "receipt") {
            return tolvin::cli::runReceiptCommand({args.begin() + 1, args.end()});
        }
        fmt::print(stderr, "{}", kUsage);
        return 2;
    });
}
