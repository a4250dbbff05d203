// tolvind: the headless engine. Wires commands to the core libraries; holds no logic.

#include <fmt/format.h>
#include <string>
#include <vector>

#include "base/memory/heap_room.h"
#include "base/text/text.h"
#include "cli/exit_status.h"
#include "cli/loop_command.h"
#include "cli/once_command.h"
#include "cli/one_shot_heap.h"
#include "cli/receipt_command.h"
#include "cli/statusline_command.h"
#include "cli/usage.h"

namespace {

// What a receipt's pass keeps on its main thread, with room to spare for a large history.
constexpr std::size_t kReceiptHeapBytes = std::size_t{128} << 20;

int dispatch(const std::vector<std::string>& args) {
    using namespace tolvin::cli;
    if (args.empty()) return runLoopCommand();
    const std::string& command = args.front();
    if (command == "receipt") {
        backMainHeapWithLargePages(kReceiptHeapBytes);
        return runReceiptCommand({args.begin() + 1, args.end()});
    }
    if (command == "statusline") return runStatusLineCommand({args.begin() + 1, args.end()});
    if (args.size() == 1 && command == "--once") return runOnceCommand();
    if (args.size() == 1 && (command == "--help" || command == "-h")) {
        fmt::print("{}", helpText());
        return 0;
    }
    const bool known = command == "--once" || command == "--help" || command == "-h";
    fmt::print(stderr, "tolvind: {}: {}; {}\n", known ? "unexpected argument" : "unknown argument",
               tolvin::text::replaceControls(known ? args[1] : command), kSeeHelp);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // A metering pass frees large buffers all the time. After the first such free glibc would
    // raise its threshold for mapping blocks of their own and keep later large blocks in its
    // heaps, holding on to tens of megabytes the pass no longer uses.
    tolvin::fixOwnMappingThreshold(128 << 10);
    return tolvin::cli::exitStatusOf(
        "tolvind", [&] { return dispatch(std::vector<std::string>(argv + 1, argv + argc)); });
}
