#include "daemon/windows/window_scan_cache.h"

#include <algorithm>

#include "daemon/transcripts/tail_reader.h"
#include "meter/lines/line_fingerprint.h"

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
    return LineFingerprint::sealedOfRuns(parts);
}

std::size_t bytesOf(const std::vector<FileScanRef>& parts) {
    std::size_t bytes = parts.capacity() * sizeof(FileScanRef);
    for (const FileScanRef& part : parts) bytes += part->heldBytes();
    return bytes;
}

// The head of a file read up to `end`, kept from its last reading while that covered as much.
std::optional<TranscriptHead> headAfterReading(const std::string& path, std::int64_t end,
                                               const std::optional<TranscriptHead>& before) {
    const std::int64_t covered = std::min(end, TranscriptHead::kMaxBytes);
    if (covered == 0) return std::nullopt;
    if (before && before->bytes == covered) return before;
    return TranscriptHead::read(path, covered);
}

// In place, so that a file of many parts costs a copy of each once.
FileScanRef joined(const std::vector<FileScanRef>& parts) {
    if (parts.size() == 1) return parts.front();
    auto whole = std::make_shared<FileScan>(*parts.front());
    for (std::size_t i = 1; i < parts.size(); ++i) appendScan(*whole, *parts[i]);
    return whole;
}

bool isWide(const ScannedLine& line) {
    return line.counts[4] == ScannedLine::kWideCounts;
}

// Below `kWideCounts`, so that a narrow line's last count never reads as the mark.
bool fitsNarrow(std::int64_t count) {
    return count >= 0 && count < static_cast<std::int64_t>(ScannedLine::kWideCounts);
}

}  // namespace

// 40 bytes: a long history's cache holds hundreds of thousands of them.
static_assert(sizeof(ScannedLine) == 40);

bool ScannedLine::operator==(const ScannedLine& other) const {
    return instant == other.instant && requestId.offset == other.requestId.offset &&
           requestId.size == other.requestId.size && model == other.model &&
           counts == other.counts;
}

ScannedLine::Counts FileScan::counts(const ScannedLine& line) const {
    if (isWide(line)) return wideCounts[line.counts[0]];
    ScannedLine::Counts whole{};
    std::copy(line.counts.begin(), line.counts.end(), whole.begin());
    return whole;
}

void FileScan::addLine(ScannedLine line, const ScannedLine::Counts& counts) {
    if (std::all_of(counts.begin(), counts.end(), fitsNarrow)) {
        std::copy(counts.begin(), counts.end(), line.counts.begin());
    } else {
        line.counts = {static_cast<std::uint32_t>(wideCounts.size()), 0, 0, 0,
                       ScannedLine::kWideCounts};
        wideCounts.push_back(counts);
    }
    lines.push_back(line);
}

void FileScan::dropLastLine() {
    if (isWide(lines.back())) wideCounts.pop_back();
    lines.pop_back();
}

std::size_t FileScan::heldBytes() const {
    std::size_t bytes = sizeof(FileScan) + lines.capacity() * sizeof(ScannedLine) +
                        models.capacity() * sizeof(std::string) +
                        limitEvents.capacity() * sizeof(LimitEvent) + texts.capacity() +
                        wideCounts.capacity() * sizeof(ScannedLine::Counts);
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
    appendScan(*joined, second);
    return joined;
}

void appendScan(FileScan& scan, const FileScan& next) {
    scan.end = next.end;
    scan.fingerprint = LineFingerprint::join(scan.fingerprint, scan.lineCount, next.fingerprint);
    scan.lineCount += next.lineCount;
    const auto textShift = static_cast<std::uint32_t>(scan.texts.size());
    scan.texts += next.texts;
    scan.limitEvents.insert(scan.limitEvents.end(), next.limitEvents.begin(),
                            next.limitEvents.end());
    std::vector<std::uint32_t> modelOf(next.models.size());
    for (std::size_t m = 0; m < next.models.size(); ++m) {
        auto found = std::find(scan.models.begin(), scan.models.end(), next.models[m]);
        if (found == scan.models.end()) found = scan.models.insert(found, next.models[m]);
        modelOf[m] = static_cast<std::uint32_t>(found - scan.models.begin());
    }
    for (ScannedLine line : next.lines) {
        line.requestId.offset += textShift;
        if (line.model != ScannedLine::kNoModel) line.model = modelOf[line.model];
        scan.addLine(line, next.counts(line));
    }
}

bool KeptScan::operator==(const KeptScan& other) const {
    return stamp == other.stamp && head == other.head &&
           (scan == other.scan || (scan && other.scan && *scan == *other.scan));
}

ScanCache::ScanCache(std::size_t byteLimit, double settledSeconds)
    : settledSeconds_(settledSeconds), files_(byteLimit) {}

ScanCache& ScanCache::shared() {
    // Never destroyed: a scan left running at exit may still use it.
    static ScanCache* cache = new ScanCache();
    return *cache;
}

ScanCache::Cached ScanCache::lookup(const std::string& path) {
    Cached cached;
    cached.version = MeterEngine::FileVersion::of(path);
    if (!cached.version) return cached;
    std::optional<Table::Entry> kept = files_.find(cached.version->identity);
    if (!kept) return cached;
    // The check of its lines reads the file; it runs outside the lock.
    const auto linesNow = [&](std::uint64_t end) -> std::optional<std::uint64_t> {
        if (!kept->payload.restored) return scanLinesCheck(path, static_cast<std::int64_t>(end));
        // Kept by an earlier run: a file that grew is known again by its first bytes, as the
        // engine continues from its stored offsets, so that only the new bytes are read.
        const std::optional<TranscriptHead>& head = kept->payload.head;
        if (!head || TranscriptHead::read(path, head->bytes) != head) return std::nullopt;
        return kept->stamp.linesCheck;
    };
    if (!MeterEngine::stampStillHolds(kept->stamp, *cached.version, linesNow)) return cached;
    cached.head = std::move(kept->payload.head);
    cached.parts = std::move(kept->payload.scans);
    cached.end = static_cast<std::int64_t>(kept->stamp.end);
    return cached;
}

void ScanCache::store(const std::string& path, const Cached& cached, FileScanRef fresh) {
    std::vector<FileScanRef> parts;
    parts.push_back(std::move(fresh));
    store(path, cached, std::move(parts));
}

void ScanCache::store(const std::string& path, const Cached& cached,
                      std::vector<FileScanRef> fresh) {
    if (!fresh.empty()) storeParts(path, cached, std::move(fresh));
    // Kept or not, the filler is through with the file: a scan waiting for it reads what it lacks.
    release(path);
}

void ScanCache::storeParts(const std::string& path, const Cached& cached,
                           std::vector<FileScanRef> fresh) {
    if (!cached.version || fresh.back()->end <= cached.end) return;
    Table::Entry entry;
    entry.path = path;
    std::vector<FileScanRef>& scans = entry.payload.scans;
    scans = cached.parts;
    scans.insert(scans.end(), std::make_move_iterator(fresh.begin()),
                 std::make_move_iterator(fresh.end()));
    const std::optional<MeterEngine::ReadStamp> stamp = MeterEngine::stampAfterReading(
        path, *cached.version, static_cast<std::uint64_t>(scans.back()->end),
        linesCheckOf(scans), settledSeconds_);
    if (!stamp) return;
    entry.stamp = *stamp;
    entry.payload.head = headAfterReading(path, scans.back()->end, cached.head);
    scans = joinSmallParts(std::move(scans));
    entry.bytes = sizeof(Table::Entry) + bytesOf(scans);
    files_.keep(cached.version->identity, std::move(entry));
    ++changes_;  // after: whoever saw the count before it also sees what changed, or saves again
}

void ScanCache::startFilling() {
    std::lock_guard lock(fillingMutex_);
    filling_ = true;
    filled_.clear();
}

void ScanCache::endFilling() {
    std::lock_guard lock(fillingMutex_);
    filling_ = false;
    filled_.clear();
    // Under the lock: a waiter's condition lives only until it has the lock again.
    for (const auto& [path, moved] : waiting_) moved->notify_one();
}

void ScanCache::release(const std::string& path) {
    std::lock_guard lock(fillingMutex_);
    if (!filling_) return;
    filled_.insert(path);
    const auto [from, to] = waiting_.equal_range(path);
    for (auto waiter = from; waiter != to; ++waiter) waiter->second->notify_one();
}

ScanCache::Cached ScanCache::lookupOnceFilled(const std::string& path) {
    {
        std::unique_lock lock(fillingMutex_);
        if (filling_ && !filled_.contains(path)) {
            std::condition_variable moved;
            const auto waiter = waiting_.emplace(path, &moved);
            moved.wait(lock, [&] { return !filling_ || filled_.contains(path); });
            waiting_.erase(waiter);
        }
    }
    return lookup(path);
}

void ScanCache::forgetOthers(const std::string& root,
                             const std::set<MeterEngine::FileIdentity>& met) {
    // Nothing dropped, nothing for the kept scans file to learn: it is not written again.
    if (files_.forgetOthers(root, met) > 0) ++changes_;
}

std::map<std::string, KeptScan> ScanCache::keptBelow(const std::string& root) const {
    std::map<std::string, KeptScan> kept;
    files_.forEachEntry([&](const Table::Entry& entry) {
        if (!MeterEngine::isBelow(entry.path, root) || entry.payload.scans.empty()) return;
        kept[entry.path] = {entry.stamp, entry.payload.head, joined(entry.payload.scans)};
    });
    return kept;
}

void ScanCache::restore(const std::map<std::string, KeptScan>& kept) {
    if (kept.empty()) return;
    for (const auto& [path, file] : kept) {
        const bool whole = file.scan && file.scan->begin == 0 &&
                           file.scan->end == static_cast<std::int64_t>(file.stamp.end);
        if (!whole) continue;
        Table::Entry entry;
        entry.path = path;
        entry.stamp = file.stamp;
        entry.payload = {{file.scan}, file.head, true};
        entry.bytes = sizeof(Table::Entry) + bytesOf(entry.payload.scans);
        files_.keep(file.stamp.seen.identity, std::move(entry));
    }
    ++changes_;
}

std::size_t ScanCache::heldBytes() const {
    return files_.heldBytes();
}

std::size_t ScanCache::fileCount() const {
    return files_.fileCount();
}

}  // namespace tolvin::WindowScan
