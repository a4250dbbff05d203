#include "support/root_away.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace tolvin::testing {

namespace fs = std::filesystem;

namespace {

// An empty folder on another file system than `folder` where there is one to make it on (shared
// memory), as the mount point of a disk that is not mounted stands where the disk's folder was;
// beside `folder` where there is none.
std::string emptyFolderElsewhere(const std::string& folder) {
    std::string pattern = "/dev/shm/tolvin-empty-XXXXXX";
    if (fs::is_directory("/dev/shm") && ::mkdtemp(pattern.data()) != nullptr) return pattern;
    const std::string beside = folder + "/empty";
    fs::create_directory(beside);
    return beside;
}

}  // namespace

std::vector<RootAway> waysARootGoesAway(const std::string& folder) {
    const std::string root = folder + "/projects";
    const std::string aside = folder + "/aside";
    const std::string above = folder + "/up";
    const auto linkAbove = [above](const std::string& target) {
        fs::remove(above);
        fs::create_directory_symlink(target, above);
    };
    linkAbove(folder);
    return {
        {"closed to the user", root, [root] { fs::permissions(root, fs::perms::none); },
         [root] { fs::permissions(root, fs::perms::owner_all); }},
        {"a file in its place", root,
         [root, aside] {
             fs::rename(root, aside);
             std::ofstream(root) << "in the way";
         },
         [root, aside] {
             fs::remove(root);
             fs::rename(aside, root);
         }},
        {"moved away", root, [root, aside] { fs::rename(root, aside); },
         [root, aside] { fs::rename(aside, root); }},
        {"an empty folder of another disk in its place", root,
         [root, aside, folder] {
             fs::rename(root, aside);
             fs::create_directory_symlink(emptyFolderElsewhere(folder), root);
         },
         [root, aside] {
             const fs::path empty = fs::read_symlink(root);
             fs::remove(root);
             fs::remove(empty);
             fs::rename(aside, root);
         },
         true},
        {"a link above it leading nowhere", above + "/projects",
         [linkAbove, folder] { linkAbove(folder + "/unmounted"); },
         [linkAbove, folder] { linkAbove(folder); }},
    };
}

}  // namespace tolvin::testing
