#include "daemon/engine/window_scan_feed.h"

#include <utility>

namespace tolvin {

WindowScanFeed::WindowScanFeed(const std::string& path, std::int64_t start,
                               WindowScan::ScanCache* scans,
                               const std::optional<PieceLimits>& piece)
    : path_(path), scans_(scans) {
    if (piece) {
        // A piece keeps nothing in the cache itself: its caller keeps its part with the others.
        if (piece->scansPart) scan_.emplace(start);
        return;
    }
    if (scans_ == nullptr) return;
    WindowScan::ScanCache::Cached found = scans_->lookup(path_);
    if (found.version && found.end == start) {
        cached_ = std::move(found);
        scan_.emplace(start);
    } else {
        // Nothing of this reading will be kept: a scan waiting for the file need not wait.
        scans_->release(path_);
    }
}

void WindowScanFeed::completeLinesEnd(std::int64_t offset) {
    if (cached_) {
        scans_->store(path_, *cached_, scan_->finish(offset));
    } else {
        part_ = scan_->finish(offset);
    }
}

void WindowScanFeed::readingFailed() {
    if (cached_) scans_->release(path_);
}

}  // namespace tolvin
