#include "support/root_away.h"

#include <filesystem>
#include <fstream>

namespace tolvin::testing {

namespace fs = std::filesystem;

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
        {"a link above it leading nowhere", above + "/projects",
         [linkAbove, folder] { linkAbove(folder + "/unmounted"); },
         [linkAbove, folder] { linkAbove(folder); }},
    };
}

}  // namespace tolvin::testing
