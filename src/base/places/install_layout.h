#pragma once

// Whether this program runs from an installation: its executable lies in "<prefix>/bin" with
// "<prefix>/share/tolvin/" beside it, as `cmake --install` lays it out (the two folders are
// those the build was configured with, "bin" and "share" by default), whatever the prefix. An installed program
// reads only its installed resources, registers the login item and may install the relaunch
// agent; a build run from its build folder does none of that and keeps the names file and a
// few markers apart in a "dev" subfolder. The engine and the desktop application make the same
// test, so that both processes of one build agree on those paths.

#include <optional>
#include <string>

#include "base/files/file_system.h"

namespace tolvin {

struct InstallLayout {
    std::string executablePath;         // absolute; empty when the system would not say
    std::optional<std::string> prefix;  // set only when installed

    bool isInstalled() const { return prefix.has_value(); }
    // "<prefix>/share/tolvin", where the pages and the relaunch script are installed.
    std::optional<std::string> resourceFolder() const;

    bool operator==(const InstallLayout&) const = default;

    // The layout around `executablePath`, judged through `fs`; a " (deleted)" the kernel added
    // to a program replaced while running is dropped.
    static InstallLayout of(const std::string& executablePath, const FileSystem& fs);
    // The layout of this process, from /proc/self/exe, evaluated afresh at each call.
    static InstallLayout ofThisProcess();
};

// The install test of this process.
bool isInstalled();

}  // namespace tolvin
