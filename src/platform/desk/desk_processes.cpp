#include "platform/desk/desk_processes.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "base/processes/process_spawn.h"

namespace tolvin::desk {

bool SystemDetachedProcessStarter::start(const process::Spec& spec) {
    try {
        process::detail::checkSpec(spec);
        const process::detail::Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!null.isOpen()) return false;
        const pid_t child = process::detail::spawnChild(spec, null, null, null);
        std::thread([child] {
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return true;
    } catch (const process::StartError&) {
        return false;
    }
}

std::optional<process::Result> SystemProcessRunner::run(const process::Spec& spec) {
    try {
        return process::run(spec);
    } catch (const process::StartError&) {
        return std::nullopt;
    }
}

}  // namespace tolvin::desk
