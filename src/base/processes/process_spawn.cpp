#include "base/processes/process_spawn.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace tolvin::process::detail {

std::string errorText(int code) {
    return std::system_category().message(code);
}

namespace {

// A pipe end numbered 0, 1 or 2 (the caller runs with a standard stream closed) would be
// overwritten by the child's own redirections before it is used; move it above them.
Fd aboveStandardStreams(Fd fd) {
    if (fd.get() > 2) return fd;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) throw StartError("could not create a pipe: " + errorText(errno));
    return Fd(moved);
}

bool holdsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

}  // namespace

Pipe makePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw StartError("could not create a pipe: " + errorText(errno));
    Pipe pipe{Fd(ends[0]), Fd(ends[1])};
    pipe.read = aboveStandardStreams(std::move(pipe.read));
    pipe.write = aboveStandardStreams(std::move(pipe.write));
    return pipe;
}

void makeNonBlocking(const Fd& fd) {
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        throw StartError("could not configure a pipe: " + errorText(errno));
    }
}

void checkSpec(const Spec& spec) {
    if (spec.executable.empty()) throw StartError("no executable path was given");
    if (spec.executable.front() != '/') {
        throw StartError(fmt::format("executable path is not absolute: {}", spec.executable));
    }
    bool nul = holdsNul(spec.executable) || holdsNul(spec.workingDirectory);
    for (const std::string& argument : spec.arguments) nul = nul || holdsNul(argument);
    if (spec.environment) {
        for (const std::string& entry : *spec.environment) nul = nul || holdsNul(entry);
    }
    if (nul) throw StartError("a path, argument or environment entry holds a NUL byte");
}

pid_t spawnChild(const Spec& spec, const Fd& input, const Fd& output, const Fd& error) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) {
        throw StartError("could not prepare the child: " + errorText(rc));
    }
    if (int rc = ::posix_spawnattr_init(&attributes); rc != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        throw StartError("could not prepare the child: " + errorText(rc));
    }

    int rc = ::posix_spawn_file_actions_adddup2(&actions, input.get(), STDIN_FILENO);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, output.get(), STDOUT_FILENO);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, error.get(), STDERR_FILENO);
    if (rc == 0 && !spec.workingDirectory.empty()) {
        rc = ::posix_spawn_file_actions_addchdir_np(&actions, spec.workingDirectory.c_str());
    }
    // Descriptors this process opened without close-on-exec (its own or a library's) would
    // otherwise stay open in the child for as long as it runs.
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The child starts with no blocked signals, SIGPIPE at its default (the caller may ignore
    // it), and a process group of its own so that a stop reaches its descendants too.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attributes, &empty);
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (rc == 0) rc = ::posix_spawnattr_setpgroup(&attributes, 0);
    if (rc == 0) {
        rc = ::posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(spec.executable.c_str()));
    for (const std::string& argument : spec.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (spec.environment) {
        for (const std::string& entry : *spec.environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    bool prepared = rc == 0;
    if (prepared) {
        rc = ::posix_spawn(&pid, spec.executable.c_str(), &actions, &attributes, argv.data(),
                           spec.environment ? envp.data() : environ);
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        throw StartError(prepared
                             ? fmt::format("could not start {}: {}", spec.executable, errorText(rc))
                             : "could not prepare the child: " + errorText(rc));
    }
    return pid;
}

}  // namespace tolvin::process::detail
