#include "support/permission_bound.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace tolvin::testing {
namespace {

constexpr int kFileAccessOverrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};

// Takes the file-access overrides out of the calling thread's effective set, or puts them back
// from its permitted set; without them root is held to a file's owner bits like anyone else (the
// test's files are root's own).
bool setFileAccessOverrides(bool effective) {
    if (::geteuid() != 0) return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (int capability : kFileAccessOverrides) {
        const unsigned bit = 1u << (capability % 32);
        __user_cap_data_struct& word = data[capability / 32];
        word.effective =
            effective ? word.effective | (word.permitted & bit) : word.effective & ~bit;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

bool dropFileAccessOverrides() {
    return setFileAccessOverrides(false);
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The account Debian and most systems name nobody.
constexpr uid_t kAnotherAccount = 65534;

}  // namespace

ThreadHeldToPermissions::ThreadHeldToPermissions() {
    if (!dropFileAccessOverrides()) std::perror("capset");
}

ThreadHeldToPermissions::~ThreadHeldToPermissions() {
    if (!setFileAccessOverrides(true)) std::perror("capset");
}

void giveToAnotherAccount(const std::string& path, std::filesystem::perms mode) {
    namespace fs = std::filesystem;
    // The mode first, while it is still ours to change: a body bound by permissions may give a
    // file away, but no longer change the mode of one it gave away.
    if (::geteuid() == 0) {
        fs::permissions(path, mode);
        if (::lchown(path.c_str(), kAnotherAccount, kAnotherAccount) == 0) return;
    }
    const auto others = static_cast<unsigned>(mode & fs::perms::others_all);
    fs::permissions(path, static_cast<fs::perms>(others * 0111));
}

void takeBack(const std::string& path) {
    if (::geteuid() == 0) (void)::lchown(path.c_str(), 0, 0);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::string runBoundByPermissions(const std::function<std::string()>& body) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "<child not started: pipe>";
    std::fflush(nullptr);  // nothing buffered may be written twice
    const pid_t child = ::fork();
    if (child < 0) return "<child not started: fork>";
    if (child == 0) {
        ::close(pipeFds[0]);
        int status = 1;
        if (dropFileAccessOverrides()) {
            try {
                writeAll(pipeFds[1], body());
                status = 0;
            } catch (...) {
            }
        }
        std::fflush(nullptr);
        ::_exit(status);
    }
    ::close(pipeFds[1]);
    std::string result;
    char buffer[4096];
    while (true) {
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        result.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "<child failed>";
    }
    return result;
}

}  // namespace tolvin::testing
