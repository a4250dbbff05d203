#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace tolvin::testing {

// Runs `body` in a child process that file permissions bind even when the tests run as root
// (as they do in CI): the child gives up the capabilities that let root read, write and enter
// any file or folder, so a file or folder made with mode 000 is closed to it. Returns what
// `body` returned, or a text starting with "<child" when the child did not finish normally.
// The child shares the parent's standard output and error.
std::string runBoundByPermissions(const std::function<std::string()>& body);

// Holds the calling thread to file permissions as runBoundByPermissions holds its child, for the
// life of the object, in this process: for a program run in the test's own process (the
// application with its engine thread). Threads the calling thread starts meanwhile are held as
// well, and stay held after it is let go.
class ThreadHeldToPermissions {
  public:
    ThreadHeldToPermissions();
    ~ThreadHeldToPermissions();
    ThreadHeldToPermissions(const ThreadHeldToPermissions&) = delete;
    ThreadHeldToPermissions& operator=(const ThreadHeldToPermissions&) = delete;
};

// Makes `path` another account's (nobody's) with `mode`, as a copy made as root or a run of
// Claude Code as root leaves it, closed to the user as far as the mode says. Where the tests
// cannot give a file away (not run as root), the mode's bits for others become the owner's too,
// which closes it the same way to a body run bound by permissions.
void giveToAnotherAccount(const std::string& path, std::filesystem::perms mode);
// The user's own again, with every permission.
void takeBack(const std::string& path);

}  // namespace tolvin::testing
