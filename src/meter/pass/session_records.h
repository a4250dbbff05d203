#pragma once

// What passes keep of the chats they metered, so that a later pass adds the figures of a chat
// that did not change instead of metering it again. A chat's figures depend on its own lines and
// on a few things the pass learnt from the chats before it (which request ids were new, which
// shell pipelines repeat, which compactions were counted already); a record keeps all of them,
// and its figures are used only while every one is still the same.

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "meter/parts/transcript_part.h"
#include "meter/session/global_aggregator.h"
#include "meter/session/meter_options.h"

namespace tolvin::MeterEngine {

// A transcript's lines as a pass had them: their number and fingerprint (LineFingerprint).
struct FileLines {
    std::string path;
    std::int64_t lines = 0;
    std::uint64_t fingerprint = 0;
    bool operator==(const FileLines&) const = default;
};

// A chat's Bash use as the pre-pass numbered it: whether it repeats a pipeline, and the
// pipeline's template.
struct BashUseVerdict {
    bool qualifies = false;
    std::optional<std::uint64_t> templateHash;
    bool operator==(const BashUseVerdict&) const = default;
};

// A chat's totals as its record keeps them. Most chats have no line in the period of a pass
// over today: their totals hold only a few counts and the chat's session ids, and only those
// are kept, not a whole set of totals.
class KeptTotals {
  public:
    KeptTotals() = default;
    explicit KeptTotals(PassTotals totals);

    // Adds them to a pass's totals as PassTotals::add adds the totals they came from.
    void addTo(PassTotals& pass) const;
    std::size_t heldBytes() const;

  private:
    std::shared_ptr<const PassTotals> whole_;  // when they hold more
    PassTotals::CountsOnly countsOnly_;
};

struct SessionRecord {
    bool hasMainFile = false;
    std::vector<FileLines> files;  // in reading order
    std::vector<bool> requestRunVerdicts;
    std::vector<BashUseVerdict> bashUses;
    std::vector<std::pair<std::string, bool>> compactionIdsLookedUp;  // and whether each was new
    // The end of the period it was metered for, and the latest instant of its lines: the same
    // figures hold for any end after that instant.
    std::optional<std::string> untilInstant;
    double latestInstant = -INFINITY;
    KeptTotals totals;
    // Its transcripts' parts, for a pass whose options ask for them (their folders left for the
    // pass to fill in, their repeats without a spend).
    std::vector<TranscriptPart> parts;
    // What it holds, measured once it is complete (a pass looks at every record it keeps);
    // 0 until then.
    std::size_t measuredBytes = 0;

    std::size_t heldBytes() const;
};

class SessionRecords {
  public:
    using Ref = std::shared_ptr<const SessionRecord>;

    // The records of all bounds together hold at most `byteLimit` bytes: those of one bounds at
    // most a share of it, so that passes with other bounds (the daemon's lifetime and today
    // passes) never push each other's records out.
    explicit SessionRecords(std::size_t byteLimit) : byteLimit_(byteLimit) {}

    // What the records of one bounds may hold.
    std::size_t roomPerBounds() const { return byteLimit_ / kBoundsKept; }

    // The record of the chat named `chatKey` kept by the last pass with these bounds, if any.
    Ref find(const MeterOptions& options, const std::string& chatKey) const;
    // Keeps the records of a pass's chats, in place of those an earlier pass with the same bounds
    // kept: a chat the pass did not meet is gone. The records of the few bounds used last are
    // kept; records past the bounds' room are not.
    void keep(const MeterOptions& options, std::map<std::string, Ref> records);

    std::size_t heldBytes() const;
    // The bytes a record of `chatKey` takes in the records.
    static std::size_t bytesOf(const std::string& chatKey, const SessionRecord& record);

  private:
    static constexpr std::size_t kBoundsKept = 4;
    struct Kept {
        MeterOptions bounds;  // without the period's end instant, which records carry
        std::map<std::string, Ref> records;
        std::size_t bytes = 0;
        std::uint64_t lastUse = 0;
    };

    static bool sameBounds(const MeterOptions& kept, const MeterOptions& options);

    const std::size_t byteLimit_;
    mutable std::mutex mutex_;
    std::vector<Kept> kept_;
    std::uint64_t uses_ = 0;
};

}  // namespace tolvin::MeterEngine
