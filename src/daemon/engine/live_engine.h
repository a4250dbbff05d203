#pragma once

// The live engine: follows the transcripts of a projects root as they grow, reading only the
// complete lines added since the last poll, and keeps per-file, per-chat and per-day state.
// Each assistant turn is priced once per request id, across files, polls and restarts.
//
// One owner: only the thread that created an engine uses it; nothing in it is shared. The
// clock (each poll's `now`), the time zone and the file-system seam are handed in.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/files/file_system.h"
#include "base/processes/shutdown_signal_source.h"
#include "daemon/engine/exclusion.h"
#include "daemon/engine/hid_idle_source.h"
#include "daemon/engine/new_lines.h"
#include "daemon/engine/persisted_state.h"
#include "daemon/engine/setup_tax.h"
#include "daemon/engine/subagent_activity_index.h"
#include "daemon/engine/transcript_today.h"
#include "daemon/engine/unreadable_transcripts.h"
#include "daemon/signals/closeout_readiness_cache.h"
#include "daemon/transcripts/daemon_file.h"
#include "daemon/transcripts/daemon_raw_line.h"
#include "daemon/transcripts/full_look.h"
#include "daemon/transcripts/session_discovery.h"
#include "daemon/transcripts/transcript_change_source.h"
#include "feed/feed.h"
#include "feed/feed_json.h"
#include "feed/names_store.h"
#include "meter/pass/read_plan.h"
#include "meter/pricing/pricing.h"

namespace tolvin {

class LiveEngine {
  public:
    static constexpr double kBurnRetentionSeconds = 2'764'800;  // 32 days
    // Room for this many burns beyond twice those kept is given back after a prune.
    static constexpr std::size_t kBurnsKeptSpare = 4096;
    static constexpr double kSessionWindowGapSeconds = 18'000;

    // `timeZoneId` is the IANA zone that defines "today".
    LiveEngine(PricingTable pricing, std::string timeZoneId);

    // Handed over whole, never shared.
    LiveEngine(const LiveEngine&) = delete;
    LiveEngine& operator=(const LiveEngine&) = delete;
    LiveEngine(LiveEngine&&) = default;
    LiveEngine& operator=(LiveEngine&&) = default;

    // Rolls the day over when needed, reads the new complete lines of every transcript under
    // the root and folds them into the state. Returns the session ids of the files from which
    // at least one complete line was read (blank and undecodable lines included). A shutdown
    // request seen between files ends the poll early; files not yet visited keep their offsets.
    // With a change source that can tell what was written since the last poll, and a last poll
    // that looked at everything, only the transcripts written to are looked at. With a window
    // scan cache, the scan's parts of the files read are made from the same lines and kept there
    // (see readNewLines).
    std::unordered_set<std::string> poll(const std::string& root, double now, const FileSystem& fs,
                                         const ShutdownSignalSource* shutdownSignal = nullptr,
                                         TranscriptChangeSource* changeSource = nullptr,
                                         WindowScan::ScanCache* scansToFill = nullptr);

    // A full look taken ahead of the next poll (see full_look.h), which that poll uses in place of
    // its own when it is of the same root; the change source was asked for it.
    void takeLookAhead(FullLook look);

    // A poll with at least this many new bytes to read has them read and decoded on reader
    // threads ahead of the engine; below it they are not worth waking threads for (a tick reads
    // a few lines). Either way the engine folds the files in one by one, in listing order.
    static constexpr std::int64_t kReadSideBySideFromBytes = std::int64_t{8} << 20;
    void readSideBySideFrom(std::int64_t bytes) { readSideBySideFromBytes_ = bytes; }
    // Read side by side, a transcript of two pieces or more is cut into pieces of about this
    // size. Tests cut small files.
    void cutFilesInPiecesOf(std::int64_t bytes) { pieceBytes_ = bytes; }
    // The reader threads of a poll read side by side: one per core, at most eight, unless other
    // work reads beside the engine at the same time (see initialPass). With one (or none), the
    // engine reads on its own thread.
    void readWithThreads(unsigned threads) { readerThreads_ = std::max(threads, 1u); }
    unsigned readerThreads() const { return readerThreads_; }

    // The wall clock (Unix seconds), asked as each file's new lines are taken. A turn stamped at
    // or after the poll's instant but not after that time was written while the poll read (a
    // start-up's catch-up reads for seconds): it is left, with the rest of its file, for the next
    // poll, whose instant is past it, instead of being kept out of today as one stamped ahead of
    // the clock. Without a clock (a throwaway engine) the poll's instant is the only time.
    using Clock = std::function<double()>;
    void readClock(Clock clock) { readClock_ = std::move(clock); }

    // What the last poll found below the root and could not read; the rest it read.
    const UnreadableTranscripts& unreadable() const { return unreadable_; }

    // Whether a transcript seen by an earlier poll of this process was gone from a later one
    // (deleted, or moved away), one read by an earlier run was gone at this run's first poll,
    // or what was read of one is gone (cut shorter, another file put in its place), or one
    // forgotten as gone is read again; answers true once per such finding.
    bool takeTranscriptsVanished() { return std::exchange(transcriptsVanished_, false); }

    // Forgets transcripts gone for sure from the folders they were read from (deleted by the
    // user, not a disk away): what was read of each, and every chat none of whose transcripts is
    // left, whose row then leaves the feed. Their turns stay in today's running totals until
    // those are made again (rebuildToday).
    void forgetTranscripts(const std::vector<std::string>& paths);

    // Whether today's running totals hold what the transcript added: the engine read it, or held
    // it from an earlier run until a first look found it gone.
    bool counted(const std::string& path) const;
    // Takes out of today's running totals (of the day starting at `boundary`) what transcripts
    // gone for sure had added to them, of those it counted: while the figures keep parts as last
    // read no today pass makes the totals again. Call before forgetting them.
    void takeOutOfToday(double boundary, const std::vector<TranscriptToday>& gone);

    // Transcripts the engine read that its last poll, which listed the root, did not find: gone
    // from the folders that stand there now (a folder that stood in the root's place for a
    // while). What lies in a folder that poll could not list is never among them.
    std::vector<std::string> readButNoLongerListed() const;

    // Replaces the durable state with a saved one; the exclusion tallies, flags and save
    // counters stay as they are. Taken by value: a restart hands over what it decoded without a
    // copy of every map.
    void restore(PersistedState state);
    PersistedState snapshotForPersistence(const std::string& root) const;

    // The durable state as it stands (for the snapshots that build the feed).
    const PersistedState& state() const { return state_; }
    const std::map<ExclusionReason, ExclusionTally>& exclusions() const { return exclusions_; }
    const PricingTable& pricing() const { return pricing_; }
    const std::string& timeZoneId() const { return timeZoneId_; }

    bool isDirty() const { return isDirty_; }
    bool hasDoneInitialScan() const { return hasDoneInitialScan_; }
    // After each save of the scratch file (successful or not): clears the dirty flag and
    // counts the save with the file's size (0 when it could not be read).
    void notePersisted(std::int64_t fileBytes);
    std::int64_t persistCountSinceStart() const { return persistCountSinceStart_; }
    std::int64_t persistBytesLast() const { return persistBytesLast_; }
    std::int64_t persistBytesSinceStart() const { return persistBytesSinceStart_; }

    // Read-outs for the daemon loop and the snapshots.
    std::optional<double> lastActivity(const std::string& sessionId) const;
    NamesStore::Names snapshotNames() const;
    void updateWalls(const WindowScan::Walls& walls);

    struct TodayAccumulator {
        double spentUSD = 0;  // rounded to six decimals
        std::int64_t turns = 0;
        bool operator==(const TodayAccumulator&) const = default;
    };
    TodayAccumulator todayAccumulatorSnapshot() const;

    // Today's running totals, unrounded, with the start of the day they are of.
    struct TodayTotals {
        std::optional<double> boundary;
        double spentUSD = 0;
        std::int64_t turns = 0;
        std::optional<std::map<std::string, std::int64_t>> tokensByFamily;  // absent: not counted
    };
    TodayTotals todayTotals() const;
    // A transcript that was replaced or deleted stays counted in the running totals, which cannot
    // tell its lines from the others: they are made again from a metering pass over today
    // (`windowed`, tokens by family when it counted them) up to the moment `taken` was read, with
    // what was counted since kept. Nothing when either is of another day than the engine's;
    // answers whether it rebuilt them.
    bool rebuildToday(const TodayTotals& taken, const TodayTotals& windowed);

    // When the latest limit event's limit resets: as the service's refusal named it, else as
    // its resets phrase reads.
    std::optional<double> resolvedQuotaResetInstant() const;
    // Whether the latest limit event is the service's refusal and a later answer ended it: the
    // account is then no longer limited until its reset.
    bool quotaEventAnswered() const;
    // The refusals at the plan's limit that stand at `now` (daemon/windows/standing_refusals.h).
    std::vector<LimitsReached::Refusal> standingRefusals(double now) const;

    struct SessionAnchor {
        std::optional<double> start;
        std::optional<std::string> note;  // the resets phrase, when the start came from it
        bool operator==(const SessionAnchor&) const = default;
    };
    SessionAnchor sessionAnchor(double now) const;

    std::optional<FeedSetupTax> snapshotSetupTax() const;

    // ---- The feed's snapshots, taken once per assembly (live_engine_sessions.cpp and
    // live_engine_feed_snapshots.cpp). Only snapshotSessions changes anything: its memo.

    static constexpr double kSessionsWindowSeconds = 86'400;
    static constexpr std::size_t kMaxShortListSessions = 10;
    // A memoised inventory row of a chat that did not grow is rebuilt at this age.
    static constexpr double sessionsAllInventoryCadenceSeconds = 30.0;
    static constexpr double kActiveDispatchWindowSeconds = 60;

    struct SessionsSnapshot {
        std::vector<FeedSession> sessions;  // warm chats by activity, then cold by rewarm cost
        std::int64_t zeroContextSessions = 0;
        // Every chat, latest activity first, each row with its feed text: shared with the
        // engine's memo, so a row that did not change is neither copied nor encoded again.
        FeedJson::SharedSessionRows sessionsAllRows;
        std::int64_t sessionsAllRebuiltCount = 0;
        std::int64_t sessionsAllEncodedCount = 0;  // rows whose text was made in this snapshot

        std::vector<FeedSession> sessionsAll() const;
    };
    // `touchedSessionIds`: the chats that received lines in this tick, rebuilt at once. Throws
    // json::EncodeError when a rebuilt row holds a number that is not finite.
    SessionsSnapshot snapshotSessions(double now, const FileSystem& fm,
                                      const std::string& closeoutStoreBase,
                                      const HIDIdleSource& hidIdleSource,
                                      const std::unordered_set<std::string>& touchedSessionIds);

    // The today-windowed metering pass's figures, in place of the running totals.
    struct WindowedTodayOverride {
        double spentUSD = 0;
        std::int64_t turns = 0;
        std::map<std::string, std::int64_t> tokensByFamily;
        std::string computedAt;
    };
    // `notRead`: today's spend of transcripts the figures keep as last read and the engine never
    // read, added to the running totals.
    FeedToday snapshotToday(double windowedWasteUSD, double windowedMediaReadsUSD,
                            double windowedRepeatPipelinesUSD, double windowedDownshiftUSD,
                            const std::optional<WindowedTodayOverride>& publishedSpendOverride,
                            const TranscriptToday& notRead = {}) const;
    FeedQuota snapshotQuota() const;
    FeedWindows snapshotWindows(double now) const;
    FeedMonthWindow snapshotMonthWindow(double anchor, double now) const;
    FeedNow snapshotNow(double now, const FileSystem& fm) const;
    std::optional<FeedDiagnosticsExclusions> exclusionsSnapshot() const;
    std::vector<FeedMediaLoopActive> snapshotActiveMediaLoops(double now,
                                                              double activeWithin) const;
    // More than 5% of the lines counted were undecodable.
    bool parserAlarmTripped() const;

    // Every run of white space and line breaks becomes one space; none at either end.
    static std::string collapseWhitespace(std::string_view text);
    // The project folder's name without its leading hyphens.
    static std::string fallbackProject(const std::string& projectDirPath);

  private:
    // Every change to the durable state goes through here: it is to be saved, and what the
    // snapshots derived from it is to be derived again.
    void noteStateChanged() {
        isDirty_ = true;
        ++stateGeneration_;
    }
    void rollDayOver(double now);
    // Forgets what was read, so that the next files visited are read from their first byte.
    void readEverythingAgain();
    void gcDeadEntries(const SessionDiscovery::Listing& listing);
    // Keeps what a poll could not read and is still there: the listing's folders, a file.
    void noteFoldersNotListed(const SessionDiscovery::Listing& listing);
    void noteNotRead(const std::string& path);
    // Whether a file of the last listing is missing from this one, its folder listed.
    bool anyVanished(const SessionDiscovery::Listing& listing) const;
    // Where a file's new lines begin, from what was read of it before and its size now.
    struct ReadStart {
        enum class Verdict { unreadable, upToDate, read };
        Verdict verdict = Verdict::unreadable;
        std::int64_t offset = 0;
        std::int64_t storedOffset = 0;
        std::int64_t bytesToRead = 0;
    };
    // `attributes`: as just read.
    ReadStart readStart(const DaemonFile& file, const FileAttributes& attributes) const;
    // Reads the files' new lines in listing order; false when one had to be skipped or a
    // shutdown request ended the poll. A long catch-up reads and decodes the files on reader
    // threads ahead of the engine, which folds them in in the same order: the same state.
    bool readFiles(const std::vector<std::pair<const DaemonFile*, ReadStart>>& files, double now,
                   std::unordered_set<std::string>& grown,
                   const ShutdownSignalSource* shutdownSignal, WindowScan::ScanCache* scansToFill);
    // Folds in the new lines of a file read from `start`: where its reading now stands, before
    // the lines left for the next poll when some were written while it read; nothing when it
    // could not be opened.
    std::optional<std::int64_t> takeNewLines(const DaemonFile& file, const ReadStart& start,
                                             const NewLines& lines, double now,
                                             std::unordered_set<std::string>& grown);
    // Whether the line is a turn stamped in [now, readAt]: written while the poll read.
    static bool writtenDuringRead(const LiveLine& line, double now, double readAt);
    // Whether the file still begins with the bytes first read from it (true when none were
    // kept); nothing when it cannot be read right now.
    std::optional<bool> headStillHolds(const std::string& path) const;
    // Keeps the fingerprint of the file's first bytes read so far, up to `offset`.
    void noteHead(const std::string& path, std::int64_t offset, bool readFromStart,
                  const NewLines& lines);
    // `read` holds the line's texts.
    void process(const LiveLine& line, const LineRun& read, const DaemonFile& file, double now);
    void processUser(const LiveLine& line, FileMediaState& media);
    void processAssistant(const LiveLine& line, const LineRun& read, SessionLiveState& session,
                          FileMediaState& media, double now);
    // The quota's latest event and the refusal of its limit.
    void noteLimitHit(const LiveLine& line, const LineRun& read, double now);
    // The service's answers, which end a refusal made before their request.
    void noteCompaction(const LiveLine& line, double now);
    void noteServiceAnswer(const LiveLine& line, const std::string& model,
                           std::optional<double> requestAt, double now);
    void pruneBurns(double now);
    void dropResetRefusals(double now);
    std::optional<FeedSetupTax> setupTaxOfState() const;
    void recordExclusion(ExclusionReason reason, double dollars);

    FeedSession buildFeedSession(const std::string& sessionId, const SessionLiveState& s,
                                 double activity, double now, const FileSystem& fm,
                                 const std::string& closeoutStoreBase, double idleSeconds,
                                 std::optional<double> pace);
    struct SessionsAllMemoEntry {
        std::shared_ptr<const FeedJson::EncodedSessionRow> row;
        double builtAt = 0;
    };
    using Chat = std::pair<const std::string, SessionLiveState>;
    // The chats active at `cutoff` or later (and perhaps a few before it), in the state's order.
    const std::vector<const Chat*>& chatsActiveSince(double cutoff);
    struct RecentChats {
        std::optional<std::uint64_t> generation;
        double cutoff = 0;
        std::vector<const Chat*> chats;
    };
    // Rebuilds the rows that are due or touched and sorts every chat's row anew.
    FeedJson::SharedSessionRows rebuildInventory(
        SessionsSnapshot& snapshot, double now, const FileSystem& fm,
        const std::string& closeoutStoreBase, double idleSeconds, std::optional<double> pace,
        const std::unordered_set<std::string>& touchedSessionIds);
    // The last inventory: of which state, when it was sorted, and when its oldest row was built
    // (the first to fall due).
    struct Inventory {
        FeedJson::SharedSessionRows rows;
        std::optional<std::uint64_t> generation;
        double builtAt = 0;
        double oldestRowBuiltAt = 0;
    };

    PersistedState state_;  // the durable fields; `stateVersion` and `root` are set on snapshot
    std::map<ExclusionReason, ExclusionTally> exclusions_;
    PricingTable pricing_;
    std::string timeZoneId_;
    // What the engine's decoder keeps between polls. Its parser holds about fourteen times the
    // longest line it met, kept for the whole time the engine sits idle; lines past this size
    // are rare enough in a poll that growing it again for them costs next to nothing.
    static constexpr std::size_t kDecoderKeptBetweenPolls = 64 << 10;
    DaemonRawLineDecoder decoder_{kDecoderKeptBetweenPolls};
    std::int64_t readSideBySideFromBytes_ = kReadSideBySideFromBytes;
    std::int64_t pieceBytes_ = std::int64_t{4} << 20;
    unsigned readerThreads_ = MeterEngine::defaultReaderThreads();
    bool isDirty_ = false;
    bool hasDoneInitialScan_ = false;
    // The transcripts the last complete poll saw, for polls told which of them changed.
    std::vector<DaemonFile> listing_;
    // Folder listings from one full look to the next.
    KeptFolderListings keptListings_;
    std::optional<FullLook> lookAhead_;
    std::string listingRoot_;
    bool listingIsCurrent_ = false;
    // Whether the last full look listed the root, and the folders below it that it could not.
    bool rootListed_ = false;
    std::vector<std::string> unlistedFolders_;
    bool transcriptsVanished_ = false;
    // Transcripts forgotten as gone for sure, until one is read again.
    std::unordered_set<std::string> forgotten_;
    UnreadableTranscripts unreadable_;
    Clock readClock_;
    // Files whose reading stopped before lines written while it read: the next poll reads them
    // on whatever the change source says.
    std::unordered_set<std::string> readAgain_;
    std::int64_t persistCountSinceStart_ = 0;
    std::int64_t persistBytesLast_ = 0;
    std::int64_t persistBytesSinceStart_ = 0;
    std::uint64_t stateGeneration_ = 0;
    // The files whose image run is long enough to be shown, in the state's order, with their
    // last image's time: looked for again only once the state changed (no file state moves or
    // goes before that), not among every file every second.
    mutable std::vector<std::pair<double, const FileMediaState*>> mediaLoopFiles_;
    mutable std::optional<std::uint64_t> mediaLoopFilesGeneration_;
    // Inventory rows by session id; not saved, pruned with the chats whose transcripts went.
    std::unordered_map<std::string, SessionsAllMemoEntry> sessionsAllMemo_;
    Inventory inventory_;
    RecentChats recentChats_;
    // The setup tax readout of one state.
    mutable std::optional<std::pair<std::uint64_t, std::optional<FeedSetupTax>>> setupTax_;
    // The closeout-store readings behind the rows' readiness; pruned like the memo.
    CloseoutReadinessCache readinessCache_;
    // Answers for the feed, which is assembled from a const engine; it changes no state.
    mutable SubagentActivityIndex subagentActivity_;
    // The feed's sub-agents at work, as last counted, and how long that count stands.
    struct AgentsAtWork {
        std::uint64_t stateGeneration = 0;
        std::uint64_t indexGeneration = 0;
        double askedAt = 0;
        double standsUntil = 0;
        std::int64_t count = 0;
        std::optional<std::vector<FeedAgentsByModelEntry>> byModel;
    };
    const AgentsAtWork& agentsAtWork(double now, const FileSystem& fm) const;
    mutable std::optional<AgentsAtWork> agentsAtWork_;
};

}  // namespace tolvin
