#pragma once

#include <functional>
#include <string>

namespace tolvin::testing {

// Runs `body` in a child process that file permissions bind even when the tests run as root
// (as they do in CI): the child gives up the capabilities that let root read, write and enter
// any file or folder, so a file or folder made with mode 000 is closed to it. Returns what
// `body` returned, or a text starting with "<child" when the child did not finish normally.
// The child shares the parent's standard output and error.
std::string runBoundByPermissions(const std::function<std::string()>& body);

}  // namespace tolvin::testing
