#include "base/processes/process_identity.h"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tolvin::process {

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

bool endGroupOfSameProcess(pid_t pid, std::uint64_t ticks, std::chrono::milliseconds grace) {
    if (!isRunning(pid, ticks)) return false;
    ::kill(-pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (isRunning(pid, ticks) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Only while the leader lives is the id surely still its group's: once the group has
    // emptied, a newcomer may lead a group of that id.
    if (isRunning(pid, ticks)) ::kill(-pid, SIGKILL);
    return true;
}

}  // namespace tolvin::process
