#pragma once

// Folder listings kept from one full look at the transcripts to the next. A full look lists
// some 2,300 folders on a large history, and almost none of them changed since the last one;
// a folder whose stamp (device, inode, modification and change times) is the same is not
// listed again. A listing is trusted only when its folder's times were older than the file
// system's time granularity when it was taken: an entry added within the same step of the
// folder's clock would leave its times as they were, and so the folder is listed again until
// its times are old enough. Only folders whose entries are all plain (regular files and
// folders, no links) are kept, as what a link names can change without its folder's times.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/files/file_system.h"

namespace tolvin {

class KeptFolderListings {
  public:
    // The coarsest time step of the file systems in common use (two seconds, on FAT); finer
    // ones are met by the same rule.
    static constexpr double kTimeGranularitySeconds = 2.0;

    // Unix seconds by the clock the file system's times come from; tests hand in their own.
    using Clock = std::function<double()>;
    static double systemClock();

    struct Entries {
        std::vector<DirectoryEntry> sorted;  // by name
        bool plain = false;                  // every entry is plain
    };

    explicit KeptFolderListings(Clock clock = systemClock) : clock_(std::move(clock)) {}

    // A look starts: its instant is taken before anything is listed.
    void beginLook();
    // The entries of `folder`, whose stamp was just read: the kept ones when the stamp is the
    // one they were listed under and they are trusted, else listed afresh. Nothing when it
    // cannot be listed. The answer lives until the next call for the same folder or endLook.
    const Entries* entries(const std::string& folder, const FolderStamp& stamp,
                           const FileSystem& fs);
    // Forgets the folders this look did not ask for.
    void endLook();

    std::size_t keptCount() const { return kept_.size(); }
    // Folders listed afresh since this object was made.
    std::size_t listingCount() const { return listings_; }

  private:
    struct Kept {
        FolderStamp stamp;
        Entries entries;
        bool trusted = false;
        std::uint64_t lastLook = 0;
    };

    Clock clock_;
    std::unordered_map<std::string, Kept> kept_;
    double lookStartedAt_ = 0;
    std::uint64_t look_ = 0;
    std::size_t listings_ = 0;
};

}  // namespace tolvin
