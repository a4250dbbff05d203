#pragma once

// The window scan's part of a transcript, made from the lines the live engine reads anyway: it
// watches the reading's complete lines, and at their end keeps the part in the scan cache (when
// what the cache holds of the file ends where the reading started) or hands it to a piece's
// reader. The reader knows nothing of the cache.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/engine/new_lines.h"
#include "daemon/windows/file_scan_builder.h"
#include "daemon/windows/window_scan_cache.h"

namespace tolvin {

class WindowScanFeed final : public LinesReadObserver {
  public:
    // Looks the file up in `scans` (a whole reading) or makes a piece's part when the piece
    // asks for one; a reading the cache cannot take lets a scan waiting for the file go on.
    WindowScanFeed(const std::string& path, std::int64_t start, WindowScan::ScanCache* scans,
                   const std::optional<PieceLimits>& piece);

    // Nothing when this reading makes no part of the scan.
    LinesReadObserver* observer() { return scan_ ? this : nullptr; }

    void lineRead(std::string_view line) override { scan_->countLine(line); }
    void lineDecoded(const DaemonRawLine& line) override { scan_->addDecoded(line); }
    void completeLinesEnd(std::int64_t offset) override;

    // The file could not be read: nothing is kept of it.
    void readingFailed();
    // A piece's part, once its complete lines ended.
    WindowScan::FileScanRef takePart() { return std::move(part_); }

  private:
    std::string path_;
    WindowScan::ScanCache* scans_ = nullptr;
    std::optional<WindowScan::ScanCache::Cached> cached_;
    std::optional<WindowScan::FileScanBuilder> scan_;
    WindowScan::FileScanRef part_;
};

}  // namespace tolvin
