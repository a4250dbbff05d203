#include "support/scoped_mounts.h"

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>

#include "base/processes/process.h"

namespace tolvin::testing {

ScopedMounts::~ScopedMounts() {
    while (!folders_.empty()) unmount(folders_.back());
}

bool ScopedMounts::bind(const std::string& source, const std::string& folder) {
    if (::mount(source.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    folders_.push_back(folder);
    return true;
}

bool ScopedMounts::fuse(const std::string& source, const std::string& folder) {
    constexpr const char* kBindfs = "/usr/bin/bindfs";
    if (::access(kBindfs, X_OK) != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) return false;
    // It returns once the mount stands, leaving its daemon to serve it until unmounted. FUSE 2
    // mounts over a folder that holds anything only when told to; FUSE 3 always does, and knows
    // no such option.
    for (const bool overAnything : {false, true}) {
        process::Spec bindfs;
        bindfs.executable = kBindfs;
        bindfs.arguments = {source, folder};
        if (overAnything) bindfs.arguments.insert(bindfs.arguments.begin(), {"-o", "nonempty"});
        try {
            if (process::outputOnSuccess(bindfs)) {
                folders_.push_back(folder);
                return true;
            }
        } catch (const process::StartError&) {
            return false;
        }
    }
    return false;
}

void ScopedMounts::unmount(const std::string& folder) {
    const auto last = std::find(folders_.rbegin(), folders_.rend(), folder);
    if (last == folders_.rend()) return;
    // Detached, so that nothing left open below it keeps it; a FUSE daemon ends with its mount.
    ::umount2(folder.c_str(), MNT_DETACH);
    folders_.erase(std::next(last).base());
}

}  // namespace tolvin::testing
