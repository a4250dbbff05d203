#pragma once

// Makes the window scan's result for one run of a transcript's lines from the lines as a reader
// hands them out and as the live engine's decoder decodes them, so that whoever reads a file
// can make its scan on the way.

#include <cstdint>
#include <memory>
#include <string_view>

#include "daemon/transcripts/daemon_raw_line.h"
#include "daemon/windows/window_scan_cache.h"
#include "meter/lines/line_fingerprint.h"

namespace tolvin::WindowScan {

class FileScanBuilder {
  public:
    // The run begins at byte `begin` of its file.
    explicit FileScanBuilder(std::int64_t begin);

    // Every line handed out, blank ones included, in file order.
    void countLine(std::string_view line);
    // Each of them that decoded, right after it was counted.
    void addDecoded(const DaemonRawLine& line);
    // The run's scan, its lines ending at byte `end`. The streamed lines of one turn repeat its
    // request id one after another; only the last of them is kept, as it is the one the turn
    // is counted with.
    FileScanRef finish(std::int64_t end);

  private:
    std::shared_ptr<FileScan> scan_;
    LineFingerprint fingerprint_;
};

}  // namespace tolvin::WindowScan
