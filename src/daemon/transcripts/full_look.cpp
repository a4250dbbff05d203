#include "daemon/transcripts/full_look.h"

namespace tolvin {

FullLook takeFullLook(const std::string& root, const FileSystem& fs,
                      TranscriptChangeSource* changeSource) {
    // Its answer is not needed: a full look covers whatever it would tell.
    if (changeSource != nullptr) changeSource->takeChanges();
    FullLook look;
    look.root = root;
    look.listing = SessionDiscovery::discover(root, fs, look.keptListings);
    look.attributes.reserve(look.listing.files.size());
    for (const DaemonFile& file : look.listing.files) {
        look.attributes.push_back(fs.attributes(file.path));
    }
    return look;
}

}  // namespace tolvin
