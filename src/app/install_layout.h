#pragma once

// Whether this program runs from an installation: its executable lies in "<prefix>/bin" with
// "<prefix>/share/tolvin/" beside it, as `cmake --install` lays it out (the two folders are
// those the build was configured with, "bin" and "share" by default), whatever the prefix. An
// installed program keeps its files apart from a developer's ("dev" subfolder), reads only its
// installed resources, registers the login item and may install the relaunch agent; a build run
// from its build folder does none of that.

#include <optional>
#include <string>

#include "base/file_system.h"

namespace tolvin::shellapp {

struct InstallLayout {
    std::string executablePath;         // absolute; empty when the system would not say
    std::optional<std::string> prefix;  // set only when installed

    bool isInstalled() const { return prefix.has_value(); }
    // "<prefix>/share/tolvin", where the pages, the relaunch script and the legal documents
    // are installed.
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

}  // namespace tolvin::shellapp
