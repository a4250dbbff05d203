#include "daemon/windows/file_scan_builder.h"

#include <algorithm>
#include <optional>
#include <string>

#include "daemon/time/iso8601_text.h"
#include "daemon/windows/limit_hit.h"
#include "meter/pricing/cost_math.h"

namespace tolvin::WindowScan {
namespace {

// A hit of none of the three windows (a model's week, a limit this version does not know)
// teaches none of them.
std::optional<LimitEvent> limitEventOf(const DaemonRawLine& line, double instant) {
    std::optional<LimitHit::Hit> hit = LimitHit::of(line);
    if (!hit || !(hit->session || hit->week || hit->topModelWeek)) return std::nullopt;
    LimitEvent event;
    event.timestamp = instant;
    event.isSessionShape = hit->session;
    event.isWeeklyShape = hit->week;
    event.isTopModelWeekShape = hit->topModelWeek;
    event.resetsPhrase = std::move(hit->resetsPhrase);
    event.resetsAt = hit->resetsAt;
    return event;
}

// The line's model (empty when absent); its counts are `countsOf`.
ScannedLine scannedLineOf(const DaemonRawLine& line, double instant, FileScan& scan) {
    ScannedLine scanned;
    scanned.instant = instant;
    if (!line.message) return scanned;
    const std::string_view model = line.message->model.value_or("");
    auto known = std::find(scan.models.begin(), scan.models.end(), model);
    if (known == scan.models.end()) known = scan.models.insert(known, std::string(model));
    scanned.model = static_cast<std::uint32_t>(known - scan.models.begin());
    return scanned;
}

// The line's five counts, 0 when absent.
ScannedLine::Counts countsOf(const DaemonRawLine& line) {
    if (!line.message || !line.message->usage) return {};
    const TurnUsage usage = TurnUsage::fromRaw(*line.message->usage);
    return {usage.input, usage.output, usage.cacheRead, usage.cache5m, usage.cache1h};
}

}  // namespace

FileScanBuilder::FileScanBuilder(std::int64_t begin) : scan_(std::make_shared<FileScan>()) {
    scan_->begin = begin;
}

void FileScanBuilder::countLine(std::string_view line) {
    fingerprint_.add(line, ++scan_->lineCount);
}

void FileScanBuilder::addDecoded(const DaemonRawLine& line) {
    FileScan& scan = *scan_;
    if (line.type != std::string_view("assistant")) return;
    const std::optional<double> instant = ISO8601::parse(line.timestamp);
    if (!instant) return;
    ScannedLine scanned = scannedLineOf(line, *instant, scan);
    if (auto event = limitEventOf(line, *instant)) scan.limitEvents.push_back(std::move(*event));
    const std::string_view requestId = line.requestId.value_or("");
    if (!requestId.empty() && !scan.lines.empty() &&
        scan.text(scan.lines.back().requestId) == requestId) {
        scanned.requestId = scan.lines.back().requestId;
        scan.dropLastLine();
    } else {
        scanned.requestId = {static_cast<std::uint32_t>(scan.texts.size()),
                             static_cast<std::uint32_t>(requestId.size())};
        scan.texts.append(requestId);
    }
    scan.addLine(scanned, countsOf(line));
}

FileScanRef FileScanBuilder::finish(std::int64_t end) {
    scan_->end = end;
    scan_->fingerprint = fingerprint_.value();
    scan_->lines.shrink_to_fit();
    scan_->texts.shrink_to_fit();
    return std::move(scan_);
}

}  // namespace tolvin::WindowScan
