#pragma once

// A poll's full look at the transcripts taken ahead of the poll: at start-up it does not depend
// on the scratch state, so it is taken on a thread of its own while that state is read. What a
// poll would do first is done here in the same order: the change source is asked before anything
// is listed, so that what is written from then on is reported to the next poll.

#include <optional>
#include <string>
#include <vector>

#include "base/files/file_system.h"
#include "daemon/transcripts/kept_folder_listings.h"
#include "daemon/transcripts/session_discovery.h"
#include "daemon/transcripts/transcript_change_source.h"

namespace tolvin {

struct FullLook {
    std::string root;
    SessionDiscovery::Listing listing;
    // Each listed file's attributes, in the listing's order; nothing where they cannot be read.
    std::vector<std::optional<FileAttributes>> attributes;
    // The folder listings the look took, for the next full look to keep what did not change.
    KeptFolderListings keptListings;
};

// `changeSource` may be null (nothing watches the tree).
FullLook takeFullLook(const std::string& root, const FileSystem& fs,
                      TranscriptChangeSource* changeSource);

}  // namespace tolvin
