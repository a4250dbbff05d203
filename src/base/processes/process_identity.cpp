#include "base/processes/process_identity.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>

namespace tolvin::process {
namespace {

// A process's environment is bounded by the kernel's limit on what exec may pass (a quarter
// of the stack limit); a file read past this is not an environment worth reading.
constexpr std::size_t kMaxEnvironmentBytes = std::size_t{16} << 20;

int sendSignal(const SignalSender& send, pid_t target, int signal) {
    return send ? send(target, signal) : ::kill(target, signal);
}

// A group this program may end: led by `pid` itself, and not the one this program is in.
bool leadsAnotherGroup(pid_t pid) {
    if (pid <= 1 || pid == ::getpid()) return false;
    const pid_t group = ::getpgid(pid);
    return group == pid && group != ::getpgrp();
}

}  // namespace

std::optional<pid_t> processIdFrom(std::int64_t id) {
    if (id <= 1 || id > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return static_cast<pid_t>(id);
}

std::optional<std::uint64_t> startTicks(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    // The command name in parentheses may hold spaces and parentheses of its own: the fields
    // that follow start after the last ")".
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    fields >> state;
    if (!fields || state == "Z" || state == "X") return std::nullopt;
    // The state is the 3rd field; the start time the 22nd.
    std::string field;
    for (int index = 4; index <= 22; ++index) fields >> field;
    if (!fields) return std::nullopt;
    try {
        std::size_t used = 0;
        const unsigned long long ticks = std::stoull(field, &used);
        if (used != field.size()) return std::nullopt;
        return static_cast<std::uint64_t>(ticks);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool isRunning(pid_t pid, std::uint64_t ticks) {
    return startTicks(pid) == ticks;
}

bool environmentHolds(pid_t pid, std::string_view entry) {
    if (pid <= 0 || entry.empty()) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string environment;
    char piece[1 << 16];
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        environment.append(piece, static_cast<std::size_t>(in.gcount()));
        if (environment.size() > kMaxEnvironmentBytes) return false;
    }
    // Each entry ends in a NUL byte.
    std::size_t start = 0;
    while (start < environment.size()) {
        std::size_t end = environment.find('\0', start);
        if (end == std::string::npos) end = environment.size();
        if (std::string_view(environment).substr(start, end - start) == entry) return true;
        start = end + 1;
    }
    return false;
}

bool endGroupOfSameProcess(pid_t pid, std::uint64_t ticks, std::chrono::milliseconds grace,
                           const SignalSender& send) {
    if (!leadsAnotherGroup(pid) || !isRunning(pid, ticks)) return false;
    sendSignal(send, -pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (isRunning(pid, ticks) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Only while the leader lives is the id surely still its group's: once the group has
    // emptied, a newcomer may lead a group of that id.
    if (isRunning(pid, ticks)) sendSignal(send, -pid, SIGKILL);
    return true;
}

}  // namespace tolvin::process
