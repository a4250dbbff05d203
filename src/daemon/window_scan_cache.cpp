#include "daemon/window_scan_cache.h"

#include <algorithm>

#include "daemon/tail_reader.h"
#include "meter/line_fingerprint.h"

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

std::uint64_t linesCheckOf(const std::vector<FileScanRef>& parts) {
    std::uint64_t value = 0;
    std::int64_t lines = 0;
    for (const FileScanRef& part : parts) {
        value = LineFingerprint::join(value, lines, part->fingerprint);
        lines += part->lineCount;
    }
    return LineFingerprint::sealed(value, lines);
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

std::optional<std::uint64_t> scanLinesCheck(const std::string& path, std::int64_t end) {
    auto reader = TailReader::open(path, 0, TailReader::kChunkSize);
    if (!reader) return std::nullopt;
    LineFingerprint fingerprint;
    std::int64_t lines = 0;
    reader->forEachAvailableLine([&](std::string_view line, bool) {
        if (reader->offset() <= end) fingerprint.add(line, ++lines);
    });
    const bool reachedEnd = reader->offset() >= end;
    reader->close();
    if (!reachedEnd) return std::nullopt;
    return LineFingerprint::sealed(fingerprint.value(), lines);
}

FileScanRef joinScans(const FileScan& first, const FileScan& second) {
    auto joined = std::make_shared<FileScan>(first);
    FileScan& j = *joined;
    j.end = second.end;
    j.fingerprint = LineFingerprint::join(first.fingerprint, first.lineCount, second.fingerprint);
    j.lineCount += second.lineCount;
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
    // The check of its lines reads the file; it runs outside the lock.
    const auto linesNow = [&](std::uint64_t end) {
        return scanLinesCheck(path, static_cast<std::int64_t>(end));
    };
    if (!MeterEngine::stampStillHolds(stamp, *cached.version, linesNow)) return cached;
    cached.parts = std::move(parts);
    cached.end = static_cast<std::int64_t>(stamp.end);
    return cached;
}

void ScanCache::store(const std::string& path, const Cached& cached, FileScanRef fresh) {
    if (!cached.version || fresh->end <= cached.end) return;
    Entry entry;
    entry.path = path;
    entry.parts = cached.parts;
    entry.parts.push_back(std::move(fresh));
    const std::optional<MeterEngine::ReadStamp> stamp = MeterEngine::stampAfterReading(
        path, *cached.version, static_cast<std::uint64_t>(entry.parts.back()->end),
        linesCheckOf(entry.parts), settledSeconds_);
    if (!stamp) return;
    entry.stamp = *stamp;
    entry.parts = joinSmallParts(std::move(entry.parts));
    entry.bytes = sizeof(Entry) + bytesOf(entry.parts);

    std::lock_guard lock(mutex_);
    auto found = entries_.find(cached.version->identity);
    if (found != entries_.end()) {
        // Another scan running beside this one may have stored more of the same file already;
        // what was kept of an earlier version of it gives way.
        const MeterEngine::ReadStamp& kept = found->second.stamp;
        if (kept.end > entry.stamp.end && kept.seen.changedNs >= entry.stamp.seen.changedNs) {
            return;
        }
        bytes_ -= found->second.bytes;
        entries_.erase(found);
    }
    if (bytes_ + entry.bytes > byteLimit_) return;
    bytes_ += entry.bytes;
    entries_.emplace(cached.version->identity, std::move(entry));
}

void ScanCache::forgetOthers(const std::string& root,
                             const std::set<MeterEngine::FileIdentity>& met) {
    std::vector<std::pair<MeterEngine::FileIdentity, std::string>> elsewhere;
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (!MeterEngine::isBelow(it->second.path, root)) {
                elsewhere.emplace_back(it->first, it->second.path);
                ++it;
            } else if (!met.contains(it->first)) {
                bytes_ -= it->second.bytes;
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Files kept by scans of other folders: looked at outside the lock.
    std::vector<std::pair<MeterEngine::FileIdentity, std::string>> gone;
    for (auto& [identity, path] : elsewhere) {
        const auto now = MeterEngine::FileVersion::of(path);
        if (!now || now->identity != identity) gone.emplace_back(identity, std::move(path));
    }
    std::lock_guard lock(mutex_);
    for (const auto& [identity, path] : gone) {
        auto found = entries_.find(identity);
        if (found == entries_.end() || found->second.path != path) continue;
        bytes_ -= found->second.bytes;
        entries_.erase(found);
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
