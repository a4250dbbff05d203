#include "daemon/transcripts/kept_folder_listings.h"

#include <algorithm>
#include <chrono>

namespace tolvin {

namespace {

bool olderThanGranularity(const FolderStamp& stamp, double now) {
    const std::int64_t latest = std::max(stamp.modifiedNanoseconds, stamp.changedNanoseconds);
    return now - static_cast<double>(latest) / 1e9 > KeptFolderListings::kTimeGranularitySeconds;
}

}  // namespace

double KeptFolderListings::systemClock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void KeptFolderListings::beginLook() {
    lookStartedAt_ = clock_();
    ++look_;
}

const KeptFolderListings::Entries* KeptFolderListings::entries(const std::string& folder,
                                                               const FolderStamp& stamp,
                                                               const FileSystem& fs) {
    auto found = kept_.find(folder);
    if (found != kept_.end() && found->second.trusted && found->second.stamp == stamp) {
        found->second.lastLook = look_;
        return &found->second.entries;
    }
    auto listed = fs.listDirectoryEntries(folder);
    ++listings_;
    if (!listed) {
        if (found != kept_.end()) kept_.erase(found);
        return nullptr;
    }
    std::sort(listed->begin(), listed->end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    Kept& kept = found != kept_.end() ? found->second : kept_[folder];
    kept.stamp = stamp;
    kept.entries.sorted = std::move(*listed);
    kept.entries.plain = std::all_of(kept.entries.sorted.begin(), kept.entries.sorted.end(),
                                     [](const DirectoryEntry& entry) { return entry.plain; });
    // The stamp was read before the listing, so a change made while listing moves it; one made
    // after it leaves it as it was only while the folder's times are within a step of now.
    kept.trusted = kept.entries.plain && olderThanGranularity(stamp, lookStartedAt_);
    kept.lastLook = look_;
    return &kept.entries;
}

void KeptFolderListings::endLook() {
    std::erase_if(kept_, [&](const auto& entry) { return entry.second.lastLook != look_; });
}

}  // namespace tolvin
