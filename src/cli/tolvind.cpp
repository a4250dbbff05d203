// tolvind: the headless engine. Wires subcommands to the core libraries; holds no logic.

#include <fmt/format.h>
#include <malloc.h>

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
    // A metering pass frees large buffers all the time. After the first such free glibc would
    // raise its threshold for mapping blocks of their own and keep later large blocks in its
    // heaps, holding on to tens of megabytes the pass no longer uses.
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    return tolvin::cli::exitStatusOf("tolvind", [&] {
        std::vector<std::string> args(argv + 1, argv + argc);
        if (!args.empty() && args.front() == "receipt") {
            return tolvin::cli::runReceiptCommand({args.begin() + 1, args.end()});
        }
        fmt::print(stderr, "{}", kUsage);
        return 2;
    });
}
