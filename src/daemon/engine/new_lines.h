#pragma once

// What the live engine takes from the lines a transcript gained: each line decoded and cut down
// to the facts the engine acts on, owned, so that files can be read and decoded on other
// threads while the engine folds them in, in its own order, on its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/transcripts/daemon_raw_line.h"
#include "daemon/transcripts/transcript_head.h"
#include "daemon/windows/window_scan_cache.h"
#include "meter/pricing/cost_math.h"

namespace tolvin {

// A text of a line in a run, kept in the run's block of texts (empty when absent).
struct RunText {
    std::size_t at = 0;
    std::size_t size = 0;
};

// A line that decoded, as the engine sees it. Its texts are in its run's block, so that a
// line costs no allocation of its own.
struct LiveLine {
    enum class Kind : std::uint8_t { other, assistant, user, aiTitle, customTitle };
    Kind kind = Kind::other;
    // An assistant line that tells of a limit the quota takes (daemon/windows/limit_hit.h): the
    // service's refusal at any limit, or an older line's words naming the session limit.
    bool namesLimit = false;
    // An assistant line the service gave that is no refusal: an answer to a request made after
    // a refusal ends it.
    bool answersRequest = false;
    // A user line that sent the service a request (plan_usage/request_dating.h).
    bool sendsRequest = false;
    // A compaction's summary or boundary, which the service's answer brought.
    bool compaction = false;
    std::int64_t begin = 0;  // where the line starts in its file
    // The last component of the line's working folder; empty when it has none.
    RunText cwdProject;

    // Assistant lines.
    RunText model;      // empty when the line names none
    RunText requestId;  // empty when the line has none
    TurnUsage usage;
    // With `namesLimit`: the line's timestamp text as written, the resets phrase, and of a
    // refusal the limit's name ("rateLimitType") and when it resets (Unix seconds).
    RunText limitStamp;
    RunText limitResetsPhrase;
    RunText limitType;
    std::optional<double> limitResetsAt;

    // The timestamp parsed, of assistant and user lines and of a compaction's boundary.
    std::optional<double> instant;

    // User lines.
    std::int64_t images = 0;
    std::int64_t imageTokens = 0;
    // The chat's first message as it is kept, when this is the first user line of its file
    // whose text gives one (own words); or the command a line before it ran, with nothing of
    // the user's besides (not own words).
    RunText firstUserMessage;
    bool firstUserMessageIsOwnWords = false;

    // Title lines: the title, empty when none.
    RunText title;
};

// A run of a file's new lines with their texts. Runs are kept small, so that what a reader
// thread allocates for them comes from the heap it reuses, not from fresh mappings.
struct LineRun {
    static constexpr std::size_t kMaxLines = 256;
    static constexpr std::size_t kMaxTextBytes = 32 << 10;

    std::vector<std::optional<LiveLine>> lines;  // a line that does not decode is nothing
    std::string texts;                           // what the lines' texts point into

    bool full() const { return lines.size() >= kMaxLines || texts.size() >= kMaxTextBytes; }
    std::string_view text(RunText ref) const {
        return std::string_view(texts).substr(ref.at, ref.size);
    }
};

// The complete lines a transcript gained from a byte offset, with its last line when that
// decodes whole without a newline; blank lines left out.
struct NewLines {
    bool opened = false;
    std::vector<LineRun> runs;
    bool anyLine = false;     // blank lines counted
    std::int64_t offset = 0;  // where the next read starts
    // Read from its start: the file's first bytes as they are now (nothing when they could not
    // be read).
    bool headRead = false;
    std::optional<TranscriptHead> head;
    // A piece's part of the window scan, when asked for (PieceLimits::scansPart).
    WindowScan::FileScanRef scanPart;

    std::size_t heldBytes() const {
        std::size_t bytes = runs.capacity() * sizeof(LineRun);
        for (const LineRun& run : runs) {
            bytes += run.lines.capacity() * sizeof(std::optional<LiveLine>) + run.texts.capacity();
        }
        if (scanPart) bytes += scanPart->heldBytes();
        return bytes;
    }
};

// The facts of one decoded line. Only the first line of a file that names the chat's project,
// and the first that gives its first message, matter to the engine: the flags say whether those
// are still looked for.
LiveLine liveLineOf(const DaemonRawLine& line, bool wantsProject, bool wantsFirstUserMessage,
                    std::string& texts);

// A piece of a long transcript that a reader thread reads on its own: where it stops, and which
// file was cut (a file replaced under its name since gives nothing).
struct PieceLimits {
    std::optional<std::int64_t> end;  // a line start; nothing for the file's last piece
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The window scan's part of the piece is made from the same lines, for the caller to keep
    // with the file's other parts once all are read.
    bool scansPart = false;
};

// What watches a reading's complete lines as they are read, blank ones too; the last line
// without a newline is not shown to it.
class LinesReadObserver {
  public:
    virtual ~LinesReadObserver() = default;
    virtual void lineRead(std::string_view line) = 0;
    // A line that decoded, after lineRead.
    virtual void lineDecoded(const DaemonRawLine& line) = 0;
    // The complete lines end at `offset`: called once, after the last of them.
    virtual void completeLinesEnd(std::int64_t offset) = 0;
};

// Reads the file from `start` to its end (nothing when it cannot be opened), or a piece of it to
// the piece's end, showing each complete line to `observer` as it is read.
NewLines readLines(const std::string& path, std::int64_t start, DaemonRawLineDecoder& decoder,
                   LinesReadObserver* observer, const std::optional<PieceLimits>& piece);

// readLines, feeding the window scan (window_scan_feed.h). With `scans`, when what that cache
// holds of the file ends where this reading starts, the window scan's next part of the file is
// made from the same lines and kept there: the scan need not read them again. A piece keeps
// nothing there itself.
NewLines readNewLines(const std::string& path, std::int64_t start, DaemonRawLineDecoder& decoder,
                      WindowScan::ScanCache* scans = nullptr,
                      const std::optional<PieceLimits>& piece = std::nullopt);

}  // namespace tolvin
