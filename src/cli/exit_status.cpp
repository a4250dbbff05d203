#include "cli/exit_status.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "base/text/text.h"

namespace tolvin::cli {
namespace {

// Plain stdio: after a failed allocation, formatting that allocates could fail again.
void printFailure(const char* program, const char* reason) noexcept {
    std::fputs(program, stderr);
    std::fputs(": ", stderr);
    std::fputs(reason, stderr);
    std::fputc('\n', stderr);
}

}  // namespace

int exitStatusOf(const char* program, const std::function<int()>& command) noexcept {
    try {
        return command();
    } catch (const std::bad_alloc&) {
        printFailure(program, "out of memory");
    } catch (const std::exception& error) {
        try {
            // A reason can quote outside text (a path); it must stay one line.
            printFailure(program, text::replaceControls(error.what()).c_str());
        } catch (...) {
            printFailure(program, "out of memory");
        }
    } catch (...) {
        printFailure(program, "unexpected failure");
    }
    return 1;
}

}  // namespace tolvin::cli
