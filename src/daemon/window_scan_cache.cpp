#include "daemon/window_scan_cache.h"

#include <algorithm>

namespace tolvin::WindowScan {
namespace {

// Parts covering less than this many bytes of their file are joined with the next one, so that
// a chat that grows a little at a time does not become thousands of parts.
constexpr std::int64_t kJoinBelowBytes = 1 << 20;

std::vector<FileScanRef> joinSmallParts(std::vector<FileScanRef> parts) {
    while (parts.size() >= 2) {
        const FileScan& last = *parts[parts.size() - 1];
        const FileScan& before = *parts[parts.size() - 2];
        if (before.end - before.begin >= kJoinBelowBytes ||
            last.end - last.begin >= kJoinBelowBytes)
            break;
        FileScanRef joined = joinScans(before, last);
        parts.pop_back();
        parts.back() = std::move(joined);
    }
    return parts;
}

std::size_t bytesOf(const std::vector<FileScanRef>& parts) {
    std::size_t bytes = parts.capacity() * sizeof(FileScanRef);
    for (const FileScanRef& part : parts) bytes += part->heldBytes();
    return bytes;
}

}  // namespace

std::size_t FileScan::heldBytes() const {
    std::size_t bytes = sizeof(FileScan) + lines.capacity() * sizeof(ScannedLine) +
                        models.capacity() * sizeof(std::string) +
                        limitEvents.capacity() * sizeof(LimitEvent) + texts.capacity();
    for (const std::string& model : models) bytes += model.capacity();
    for (const LimitEvent& event : limitEvents) {
        if (event.resetsPhrase) bytes += event.resetsPhrase->capacity();
    }
    return bytes;
}

FileScanRef joinScans(const FileScan& first, const FileScan& second) {
    auto joined = std::make_shared<FileScan>(first);
    FileScan& j = *joined;
    j.end = second.end;
    const auto textShift = static_cast<std::uint32_t>(first.texts.size());
    const auto limitShift = static_cast<std::int32_t>(first.limitEvents.size());
    j.texts += second.texts;
    j.limitEvents.insert(j.limitEvents.end(), second.limitEvents.begin(), second.limitEvents.end());
    std::vector<std::uint32_t> modelOf(second.models.size());
    for (std::size_t m = 0; m < second.models.size(); ++m) {
        auto found = std::find(j.models.begin(), j.models.end(), second.models[m]);
        if (found == j.models.end()) found = j.models.insert(found, second.models[m]);
        modelOf[m] = static_cast<std::uint32_t>(found - j.models.begin());
    }
    for (ScannedLine line : second.lines) {
        line.requestId.offset += textShift;
        if (line.model != ScannedLine::kNoModel) line.model = modelOf[line.model];
        if (line.limitEvent >= 0) line.limitEvent += limitShift;
        j.lines.push_back(line);
    }
    return joined;
}

ScanCache::ScanCache(std::size_t byteLimit, double settledSeconds)
    : byteLimit_(byteLimit), settledSeconds_(settledSeconds) {}

ScanCache& ScanCache::shared() {
    // Never destroyed: a scan left running at exit may still use it.
    static ScanCache* cache = new ScanCache();
    return *cache;
}

ScanCache::Cached ScanCache::lookup(const std::string& path) {
    Cached cached;
    cached.version = MeterEngine::FileVersion::of(path);
    if (!cached.version) return cached;
    MeterEngine::ReadStamp stamp;
    std::vector<FileScanRef> parts;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(cached.version->identity);
        if (found == entries_.end()) return cached;
        stamp = found->second.stamp;
        parts = found->second.parts;
    }
    // The window check reads the file; it runs outside the lock.
    if (!MeterEngine::stampStillHolds(path, stamp, *cached.version)) return cached;
    cached.parts = std::move(parts);
    cached.end = static_cast<std::int64_t>(stamp.end);
    return cached;
}

void ScanCache::store(const std::string& root, const std::string& path, const Cached& cached,
                      FileScanRef fresh) {
    if (!cached.version || fresh->end <= cached.end) return;
    const std::optional<MeterEngine::ReadStamp> stamp = MeterEngine::stampAfterReading(
        path, *cached.version, static_cast<std::uint64_t>(fresh->end), settledSeconds_);
    if (!stamp) return;
    Entry entry;
    entry.root = root;
    entry.stamp = *stamp;
    entry.parts = cached.parts;
    entry.parts.push_back(std::move(fresh));
    entry.parts = joinSmallParts(std::move(entry.parts));
    entry.bytes = sizeof(Entry) + bytesOf(entry.parts);

    std::lock_guard lock(mutex_);
    auto found = entries_.find(cached.version->identity);
    if (found != entries_.end()) {
        // Another scan running beside this one may have stored more of the file already.
        if (found->second.stamp.end > entry.stamp.end) return;
        bytes_ -= found->second.bytes;
        entries_.erase(found);
    }
    if (bytes_ + entry.bytes > byteLimit_) return;
    bytes_ += entry.bytes;
    entries_.emplace(cached.version->identity, std::move(entry));
}

void ScanCache::forgetOthers(const std::string& root,
                             const std::set<MeterEngine::FileIdentity>& met) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.root == root && !met.contains(it->first)) {
            bytes_ -= it->second.bytes;
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

std::size_t ScanCache::heldBytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t ScanCache::fileCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace tolvin::WindowScan
