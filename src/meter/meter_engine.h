#pragma once

// One metering pass: a projects root of Claude Code transcripts becomes a priced receipt.

#include "meter/media_loop.h"
#include "meter/meter_options.h"
#include "meter/receipt.h"

#include <string_view>
#include <utility>
#include <vector>

namespace tolvin::MeterEngine {

// Runs synchronously on the caller's thread; never fails. The progress callback, when given,
// is called on that thread between files and session groups.
Receipt run(const MeterOptions& options, const MeterProgressCallback& onProgress = {});

struct ReceiptWithLoopDetail {
    Receipt receipt;
    std::vector<MediaLoopDetailRecord> loopDetail;  // every review loop of the pass
};
ReceiptWithLoopDetail runWithLoopDetail(const MeterOptions& options,
                                        const MeterProgressCallback& onProgress = {});

// The same pass as `run`, with a count of what it could not read below the root.
struct ReceiptWithUnreadable {
    Receipt receipt;
    UnreadableEntries unreadable;
};
ReceiptWithUnreadable runNotingUnreadable(const MeterOptions& options,
                                          const MeterProgressCallback& onProgress = {});

// The same, for a process that makes this pass and no other: nothing is kept for a later pass,
// and each chat's digests are let go once the chat is metered, so that memory does not grow
// with the history.
ReceiptWithUnreadable runOnce(const MeterOptions& options,
                              const MeterProgressCallback& onProgress = {});

// True when the text parses as an ISO 8601 instant (with or without fractional seconds).
bool isValidInstant(std::string_view text);

}  // namespace tolvin::MeterEngine
