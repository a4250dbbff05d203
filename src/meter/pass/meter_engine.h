#pragma once

// One metering pass: a projects root of Claude Code transcripts becomes a priced receipt.

#include "meter/parts/transcript_part.h"
#include "meter/session/media_loop.h"
#include "meter/pricing/cost_math.h"
#include "meter/session/meter_options.h"
#include "meter/receipt/receipt.h"
#include "meter/receipt/receipt_sums.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvin::MeterEngine {

// Runs synchronously on the caller's thread; never fails. The progress callback, when given,
// is called on that thread between files and session groups.
Receipt run(const MeterOptions& options, const MeterProgressCallback& onProgress = {});

// An assistant line of a transcript as the pass read it, whatever the pass's period.
struct AssistantLineFacts {
    std::string_view requestId;  // empty when the line has none
    std::string_view model;      // empty when the line has none
    TurnUsage usage;
    std::optional<double> instant;  // the timestamp parsed
};
// Called on the pass's thread with each transcript that could be opened, in the pass's reading
// order, and its assistant lines in file order; the views last for the call.
using AssistantLinesOfFile =
    std::function<void(const std::string& path, const std::vector<AssistantLineFacts>& lines)>;
// The same pass, handing every transcript's assistant lines to a caller that counts more from
// them without reading the files again.
Receipt run(const MeterOptions& options, const MeterProgressCallback& onProgress,
            const AssistantLinesOfFile& onFile);

struct ReceiptWithLoopDetail {
    Receipt receipt;
    std::vector<MediaLoopDetailRecord> loopDetail;  // every review loop of the pass
};
ReceiptWithLoopDetail runWithLoopDetail(const MeterOptions& options,
                                        const MeterProgressCallback& onProgress = {});

// The same pass as `run`, with a count of what it could not read below the root, the unrounded
// sums of its receipt's money and, when the options ask for them (MeterOptions::withParts), each
// transcript's part of its figures.
struct ReceiptWithUnreadable {
    Receipt receipt;
    UnreadableEntries unreadable;
    ReceiptSums sums;
    FigureParts parts;  // empty unless asked for
};
ReceiptWithUnreadable runNotingUnreadable(const MeterOptions& options,
                                          const MeterProgressCallback& onProgress = {},
                                          const AssistantLinesOfFile& onFile = {});

// The same, for a process that makes this pass and no other: nothing is kept for a later pass,
// and each chat's digests are let go once the chat is metered, so that memory does not grow
// with the history.
ReceiptWithUnreadable runOnce(const MeterOptions& options,
                              const MeterProgressCallback& onProgress = {});

// True when the text parses as an ISO 8601 instant (with or without fractional seconds).
bool isValidInstant(std::string_view text);

}  // namespace tolvin::MeterEngine
