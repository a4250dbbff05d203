// tolvind: the headless engine. Wires subcommands to the core libraries; holds no logic.

#include <fmt/format.h>
#include <malloc.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli/receipt_command.h"

namespace {

constexpr const char* kUsage =
    "usage: tolvind receipt [--root DIR] [--since YYYY-MM-DD] [--until YYYY-MM-DD] [--json] "
    "[--out FILE]\n";

int run(const std::vector<std::string>& args) {
    if (!args.empty() && args.front() == "receipt") {
        return tolvin::cli::runReceiptCommand({args.begin() + 1, args.end()});
    }
    fmt::print(stderr, "{}", kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // A metering pass frees large buffers all the time. After the first such free glibc would
    // raise its threshold for mapping blocks of their own and keep later large blocks in its
    // heaps, holding on to tens of megabytes the pass no longer uses.
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    // Whatever escapes a command (memory running out included) ends it with one line, never an
    // abort.
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::bad_alloc&) {
        std::fputs("tolvind: out of memory\n", stderr);
    } catch (const std::exception& error) {
        fmt::print(stderr, "tolvind: {}\n", error.what());
    } catch (...) {
        std::fputs("tolvind: unexpected failure\n", stderr);
    }
    return 1;
}
