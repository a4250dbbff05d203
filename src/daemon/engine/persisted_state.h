#pragma once

// The durable part of the live engine's state: what a restart needs to continue from the stored
// offsets without re-reading history, and without losing or double-counting a turn.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/text/arena_text_set.h"
#include "daemon/windows/burn_event.h"
#include "daemon/engine/file_media_state.h"
#include "daemon/engine/kept_odometer.h"
#include "daemon/engine/session_live_state.h"
#include "daemon/transcripts/transcript_head.h"
#include "daemon/windows/standing_refusals.h"
#include "daemon/windows/window_scan_cache.h"
#include "daemon/windows/window_walls.h"

namespace tolvin {

struct PersistedState {
    static constexpr std::int64_t currentVersion = 3;

    std::int64_t stateVersion = currentVersion;
    std::string root;  // the projects root the state belongs to
    std::unordered_map<std::string, std::int64_t> fileOffsets;
    std::unordered_map<std::string, FileMediaState> fileMediaState;
    std::unordered_map<std::string, SessionLiveState> sessionState;
    std::optional<std::string> quotaLastEventAt;
    std::optional<std::string> quotaResetsNote;
    // Of a latest limit event that is the service's refusal: when it resets (Unix seconds) and the
    // limit's name ("rateLimitType"). Nothing for one told by its words, whose note is read for
    // its reset; older files lack both.
    std::optional<double> quotaResetsAt;
    std::optional<std::string> quotaLimitType;
    // The latest refusal of each limit this version knows, until its reset, and the latest answer
    // of the service by model family, which tell the refusals that still stand
    // (daemon/windows/standing_refusals.h). Older files lack both.
    StandingRefusals::Latest limitRefusals;
    StandingRefusals::AnswersByFamily serviceAnswerAt;
    std::int64_t newLinesSeen = 0;
    std::int64_t newLinesSkipped = 0;
    std::optional<double> todayBoundary;  // Unix seconds
    double todaySpentUSD = 0;
    std::int64_t todayTurns = 0;
    std::map<std::string, std::int64_t> todayTokensByFamily;
    // Transcripts whose offsets were let go (a first look that did not find them) while today's
    // running totals still hold what they added: a later run must know the totals hold them.
    // Older files lack it.
    std::set<std::string> todayHeldWithoutOffsets;
    std::vector<BurnEvent> recentBurns;
    std::optional<WindowScan::Walls> cachedWalls;
    std::unordered_map<std::string, std::string> subagentLastModel;
    ArenaTextSet seenRequestIds;
    // Per transcript path: its first bytes as read, to tell a file that grew from another put
    // in its place. Kept under a key of its own that older scratch files lack: files read
    // before it existed have none until they are read again.
    std::unordered_map<std::string, TranscriptHead> fileHeads;
    // The window scan's results per transcript path, as one version wrote them here; they now
    // have a file of their own (KeptWindowScansIO), and the loop hands what an older scratch
    // file holds to the scan cache when it restores.
    std::map<std::string, WindowScan::KeptScan> windowScans;
    // The odometer's last result. Not the engine's own: the loop fills it from the published
    // odometer when it saves and takes it out when it restores. Older scratch files lack it:
    // their first feed waits for the passes.
    std::optional<KeptOdometer> keptOdometer;

    bool operator==(const PersistedState&) const = default;
};

}  // namespace tolvin
