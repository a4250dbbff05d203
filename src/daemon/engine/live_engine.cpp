#include "daemon/engine/live_engine.h"

#include <algorithm>

#include "base/files/path_reach.h"
#include "base/numbers/saturating.h"
#include "base/text/text.h"
#include "daemon/time/local_day.h"
#include "daemon/transcripts/tail_reader.h"

namespace tolvin {
static_assert(TailReader::kReadablePadding >= simdjson::SIMDJSON_PADDING,
              "lines are parsed in place in the reader's buffer");

LiveEngine::LiveEngine(PricingTable pricing, std::string timeZoneId)
    : pricing_(std::move(pricing)), timeZoneId_(std::move(timeZoneId)) {}

void LiveEngine::restore(PersistedState state) {
    state_ = std::move(state);
    ++stateGeneration_;
    listingIsCurrent_ = false;  // other offsets: the next poll looks at everything
}

PersistedState LiveEngine::snapshotForPersistence(const std::string& root) const {
    PersistedState snapshot = state_;
    snapshot.stateVersion = PersistedState::currentVersion;
    snapshot.root = root;
    return snapshot;
}

void LiveEngine::notePersisted(std::int64_t fileBytes) {
    isDirty_ = false;
    ++persistCountSinceStart_;
    persistBytesLast_ = fileBytes;
    persistBytesSinceStart_ += fileBytes;
}

void LiveEngine::recordExclusion(ExclusionReason reason, double dollars) {
    ExclusionTally& tally = exclusions_[reason];
    ++tally.count;
    tally.dollarsUSD += dollars;
}

std::unordered_set<std::string> LiveEngine::poll(const std::string& root, double now,
                                                 const FileSystem& fs,
                                                 const ShutdownSignalSource* shutdownSignal,
                                                 TranscriptChangeSource* changeSource,
                                                 WindowScan::ScanCache* scansToFill) {
    rollDayOver(now);
    std::optional<FullLook> ahead = std::exchange(lookAhead_, std::nullopt);
    if (ahead && ahead->root != root) ahead.reset();
    // Asked before anything is read, so that what is written while this poll reads is reported
    // to the next one. A look taken ahead asked it before it listed anything.
    const auto changes =
        !ahead && changeSource != nullptr ? changeSource->takeChanges() : std::nullopt;
    const bool onlyChanged = changes && listingIsCurrent_ && listingRoot_ == root;
    if (onlyChanged) subagentActivity_.noteWritten(root, changes->modifiedFiles);
    bool complete = true;
    // Only a poll after one that read everything it could looks at the changed files alone. What
    // that one found closed stays so until the change source reports its mode or owner changed,
    // which makes the next poll look at everything again.
    if (!onlyChanged) unreadable_ = {};
    if (!onlyChanged) {
        SessionDiscovery::Listing listing =
            ahead ? std::move(ahead->listing) : SessionDiscovery::discover(root, fs, keptListings_);
        if (ahead) keptListings_ = std::move(ahead->keptListings);
        // Without a change source nothing vouches for the listing after this poll, and every
        // answer looks at the folders again.
        if (changeSource != nullptr) {
            subagentActivity_.takeFullLook(listing);
        } else {
            subagentActivity_.forgetAll();
        }
        // Forgetting vanished transcripts waits for a poll that sees some: a root that is
        // missing, unreadable or empty for a while (an unmounted disk, a moved folder) must not
        // cost the stored offsets, or every transcript would be read and counted again once it
        // is back.
        if (!hasDoneInitialScan_ && listing.rootListed && !listing.files.empty()) {
            hasDoneInitialScan_ = true;
            gcDeadEntries(listing);
        }
        noteFoldersNotListed(listing);
        // A folder that could not be listed for another cause than being closed (gone for a
        // moment, a read error) is looked for again at the next poll.
        complete = listing.rootListed &&
                   unreadable_.folders.size() == listing.unlistedFolders.size();
        rootListed_ = listing.rootListed;
        unlistedFolders_ = listing.unlistedFolders;
        if (listingRoot_ == root && anyVanished(listing)) transcriptsVanished_ = true;
        listing_ = std::move(listing.files);
        listingRoot_ = root;
    }
    // A full look's attribute reads also serve the sub-agent index, which would otherwise read
    // every sub-agent transcript's time and names once more.
    const bool indexTakesLooks = !onlyChanged && changeSource != nullptr;
    std::unordered_set<std::string> grown;
    std::vector<std::pair<const DaemonFile*, ReadStart>> files;
    const std::unordered_set<std::string> readAgain = std::exchange(readAgain_, {});
    for (std::size_t index = 0; index < listing_.size(); ++index) {
        const DaemonFile& file = listing_[index];
        if (onlyChanged && !changes->modifiedFiles.contains(file.path) &&
            !readAgain.contains(file.path)) {
            continue;
        }
        const auto attributes = ahead && index < ahead->attributes.size()
                                    ? std::move(ahead->attributes[index])
                                    : fs.attributes(file.path);
        if (indexTakesLooks && file.isSubagent) subagentActivity_.noteLooked(file, attributes);
        files.emplace_back(&file, attributes ? readStart(file, *attributes) : ReadStart{});
    }
    if (indexTakesLooks) subagentActivity_.finishFullLook();
    complete &= readFiles(files, now, grown, shutdownSignal, scansToFill);
    listingIsCurrent_ = complete;
    pruneBurns(now);
    dropResetRefusals(now);
    decoder_.releaseMemoryAbove(kDecoderKeptBetweenPolls);
    return grown;
}

void LiveEngine::takeLookAhead(FullLook look) {
    lookAhead_ = std::move(look);
    // The change source's answer went to the look, and only a full look may follow it.
    listingIsCurrent_ = false;
}

void LiveEngine::rollDayOver(double now) {
    const double boundary = LocalDay::localMidnightInstant(now, timeZoneId_);
    if (state_.todayBoundary == boundary) return;
    // A later midnight of this zone is the day turning: what was read lies before it. Any other
    // move (the zone changed between runs, the clock went back) may put lines already read into
    // the new day, and which they are is only known by reading them again.
    const bool dayTurned = !state_.todayBoundary ||
                           (boundary > *state_.todayBoundary &&
                            LocalDay::localMidnightInstant(*state_.todayBoundary, timeZoneId_) ==
                                *state_.todayBoundary);
    if (!dayTurned) readEverythingAgain();
    state_.todayBoundary = boundary;
    state_.todaySpentUSD = 0;
    state_.todayTurns = 0;
    state_.todayTokensByFamily.clear();
    state_.todayHeldWithoutOffsets.clear();
    noteStateChanged();
}

void LiveEngine::readEverythingAgain() {
    // As an engine new to the transcripts reads them: request ids, open turns and burns are made
    // again with today's totals, so nothing is counted twice. The walls come from the window
    // scan, not from the lines, and stay.
    std::optional<WindowScan::Walls> walls = std::move(state_.cachedWalls);
    state_ = PersistedState{};
    state_.cachedWalls = std::move(walls);
    exclusions_.clear();
    listingIsCurrent_ = false;
    noteStateChanged();
}

bool LiveEngine::rebuildToday(const TodayTotals& taken, const TodayTotals& windowed) {
    if (!state_.todayBoundary || taken.boundary != state_.todayBoundary ||
        windowed.boundary != state_.todayBoundary) {
        return false;
    }
    state_.todaySpentUSD = windowed.spentUSD + (state_.todaySpentUSD - taken.spentUSD);
    state_.todayTurns =
        addSaturating(windowed.turns, subSaturating(state_.todayTurns, taken.turns));
    if (windowed.tokensByFamily && taken.tokensByFamily) {
        std::map<std::string, std::int64_t> rebuilt = *windowed.tokensByFamily;
        for (const auto& [family, tokens] : state_.todayTokensByFamily) {
            const auto before = taken.tokensByFamily->find(family);
            const std::int64_t since =
                subSaturating(tokens, before == taken.tokensByFamily->end() ? 0 : before->second);
            if (since != 0) rebuilt[family] = addSaturating(rebuilt[family], since);
        }
        state_.todayTokensByFamily = std::move(rebuilt);
    }
    noteStateChanged();
    return true;
}

namespace {

bool isUnder(const std::string& path, const std::vector<std::string>& folders) {
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
        return path.size() > folder.size() && path.starts_with(folder) &&
               path[folder.size()] == '/';
    });
}

}  // namespace

void LiveEngine::noteFoldersNotListed(const SessionDiscovery::Listing& listing) {
    for (const std::string& folder : listing.unlistedFolders) {
        // One gone since its parent was listed, or back already (gone for a moment), is not
        // closed to the engine.
        if (pathReachNow(folder, true) == PathReach::closed) unreadable_.folders.push_back(folder);
    }
}

bool LiveEngine::anyVanished(const SessionDiscovery::Listing& listing) const {
    // A root that is away for a while (an unmounted disk, a moved folder) has not lost its chats.
    // One that lists empty may have (every chat deleted): the odometer's pass tells that from an
    // empty folder in its place.
    if (!listing.rootListed) return false;
    // Both listings are in discovery's order, so the last one's files are all still there
    // exactly when they appear in the new one in the same order.
    auto next = listing.files.begin();
    for (const DaemonFile& before : listing_) {
        // What lies in a folder that could not be listed was not seen, not seen gone.
        if (!listing.unlistedFolders.empty() && isUnder(before.path, listing.unlistedFolders)) {
            continue;
        }
        while (next != listing.files.end() && next->path != before.path) ++next;
        if (next == listing.files.end()) return true;
        ++next;
    }
    return false;
}

void LiveEngine::gcDeadEntries(const SessionDiscovery::Listing& listing) {
    // Views of the listing's texts, which outlive these sets: a start's first poll would copy
    // every path of a long history.
    std::unordered_set<std::string_view> paths(listing.files.size());
    std::unordered_set<std::string_view> sessionIds;
    std::unordered_set<std::string_view> subagentPaths;
    for (const DaemonFile& file : listing.files) {
        paths.insert(file.path);
        sessionIds.insert(file.sessionId);
        if (file.isSubagent) subagentPaths.insert(file.path);
    }
    // What lies in a folder that could not be listed is kept: it was not seen, not seen gone.
    const auto& unlisted = listing.unlistedFolders;
    std::unordered_set<std::string> unlistedSessionIds;
    for (const auto& [path, media] : state_.fileMediaState) {
        if (isUnder(path, unlisted)) unlistedSessionIds.insert(media.sessionId);
    }
    bool removed = false;
    const auto dropPaths = [&](auto& map, const std::unordered_set<std::string_view>& keep) {
        removed |= std::erase_if(map, [&](const auto& entry) {
                       return !keep.contains(entry.first) && !isUnder(entry.first, unlisted);
                   }) > 0;
    };
    for (const auto& [path, offset] : state_.fileOffsets) {
        if (!paths.contains(path) && !isUnder(path, unlisted)) {
            state_.todayHeldWithoutOffsets.insert(path);
        }
    }
    dropPaths(state_.fileOffsets, paths);
    // Transcripts read by an earlier run and gone since are still counted in today's totals.
    if (removed) transcriptsVanished_ = true;
    dropPaths(state_.fileMediaState, paths);
    dropPaths(state_.fileHeads, paths);
    dropPaths(state_.subagentLastModel, subagentPaths);
    removed |= std::erase_if(state_.sessionState, [&](const auto& entry) {
                   return !sessionIds.contains(entry.first) &&
                          !unlistedSessionIds.contains(entry.first) &&
                          std::find(unlisted.begin(), unlisted.end(),
                                    entry.second.projectDirPath) == unlisted.end();
               }) > 0;
    std::erase_if(sessionsAllMemo_,
                  [&](const auto& entry) { return !state_.sessionState.contains(entry.first); });
    readinessCache_.retainOnly(
        [&](const std::string& sessionId) { return state_.sessionState.contains(sessionId); });
    if (removed) noteStateChanged();
}

void LiveEngine::forgetTranscripts(const std::vector<std::string>& paths) {
    const std::unordered_set<std::string_view> gone(paths.begin(), paths.end());
    std::unordered_set<std::string> chatsOfGone;
    for (const std::string& path : paths) {
        if (const auto media = state_.fileMediaState.find(path);
            media != state_.fileMediaState.end()) {
            chatsOfGone.insert(media->second.sessionId);
        }
    }
    bool removed = false;
    const auto dropGone = [&](auto& map) {
        removed |=
            std::erase_if(map, [&](const auto& entry) { return gone.contains(entry.first); }) > 0;
    };
    dropGone(state_.fileOffsets);
    dropGone(state_.fileMediaState);
    dropGone(state_.fileHeads);
    dropGone(state_.subagentLastModel);
    std::erase_if(readAgain_, [&](const std::string& path) { return gone.contains(path); });
    removed |= std::erase_if(state_.todayHeldWithoutOffsets,
                             [&](const std::string& path) { return gone.contains(path); }) > 0;
    std::erase_if(listing_, [&](const DaemonFile& file) { return gone.contains(file.path); });
    forgotten_.insert(paths.begin(), paths.end());
    // A chat stays while one of its transcripts is left: a sub-agent's beside a deleted main one.
    for (const auto& [path, media] : state_.fileMediaState) chatsOfGone.erase(media.sessionId);
    for (const std::string& chat : chatsOfGone) {
        removed |= state_.sessionState.erase(chat) > 0;
        sessionsAllMemo_.erase(chat);
    }
    readinessCache_.retainOnly(
        [&](const std::string& sessionId) { return state_.sessionState.contains(sessionId); });
    if (removed) noteStateChanged();
}

bool LiveEngine::counted(const std::string& path) const {
    return state_.fileOffsets.contains(path) || state_.todayHeldWithoutOffsets.contains(path);
}

void LiveEngine::takeOutOfToday(double boundary, const std::vector<TranscriptToday>& gone) {
    if (state_.todayBoundary != boundary) return;
    bool changed = false;
    for (const TranscriptToday& transcript : gone) {
        if (!counted(transcript.path)) continue;
        state_.todaySpentUSD = std::max(0.0, state_.todaySpentUSD - transcript.spentUSD);
        state_.todayTurns = std::max<std::int64_t>(0, state_.todayTurns - transcript.turns);
        changed = true;
    }
    if (changed) noteStateChanged();
}

std::vector<std::string> LiveEngine::readButNoLongerListed() const {
    std::vector<std::string> gone;
    if (!rootListed_) return gone;
    std::unordered_set<std::string_view> listed;
    listed.reserve(listing_.size());
    for (const DaemonFile& file : listing_) listed.insert(file.path);
    for (const auto& [path, offset] : state_.fileOffsets) {
        if (!listed.contains(path) && !isUnder(path, unlistedFolders_)) gone.push_back(path);
    }
    return gone;
}

LiveEngine::ReadStart LiveEngine::readStart(const DaemonFile& file,
                                            const FileAttributes& attributes) const {
    ReadStart start;
    const auto stored = state_.fileOffsets.find(file.path);
    start.storedOffset = stored == state_.fileOffsets.end() ? 0 : stored->second;
    // Smaller than what was read: the file was cut or replaced, so it is read from the start.
    start.offset = start.storedOffset > attributes.size ? 0 : start.storedOffset;
    if (start.offset >= attributes.size) {
        start.verdict = ReadStart::Verdict::upToDate;
        return start;
    }
    // Larger, but no longer beginning as it did: another file under the same name. A head that
    // cannot be read right now (an I/O error, a file being swapped) tells nothing: reading it
    // again from its start would count its lines without a request id twice.
    if (start.offset > 0) {
        const std::optional<bool> holds = headStillHolds(file.path);
        if (!holds) return start;  // unreadable: looked at again at the next poll
        if (!*holds) start.offset = 0;
    }
    start.verdict = ReadStart::Verdict::read;
    start.bytesToRead = attributes.size - start.offset;
    return start;
}

std::optional<std::int64_t> LiveEngine::takeNewLines(const DaemonFile& file, const ReadStart& start,
                                                     const NewLines& lines, double now,
                                                     std::unordered_set<std::string>& grown) {
    // What was read of it is gone, and still counted in today's totals: for the daemon that is
    // a transcript that vanished.
    if (start.offset == 0 && start.storedOffset > 0) transcriptsVanished_ = true;
    if (!lines.opened) return std::nullopt;
    // One forgotten as gone and back (a mount that came back): the turns it holds were counted
    // before and are not counted again, so today's running totals lack them until made again,
    // as for a transcript that vanished.
    if (!forgotten_.empty() && forgotten_.erase(file.path) > 0) transcriptsVanished_ = true;
    // Asked once the lines are read: every one of them was written by then.
    const double readAt = readClock_ ? std::max(now, readClock_()) : now;
    std::int64_t readTo = lines.offset;
    bool leftForNextPoll = false;
    for (const LineRun& run : lines.runs) {
        for (const std::optional<LiveLine>& line : run.lines) {
            if (line && writtenDuringRead(*line, now, readAt)) {
                readTo = line->begin;
                leftForNextPoll = true;
                break;
            }
            ++state_.newLinesSeen;
            if (line) {
                process(*line, run, file, now);
            } else {
                ++state_.newLinesSkipped;
                recordExclusion(ExclusionReason::parseSkip, 0);
            }
        }
        if (leftForNextPoll) break;
    }
    if (leftForNextPoll) readAgain_.insert(file.path);
    state_.fileOffsets[file.path] = readTo;
    if (!state_.todayHeldWithoutOffsets.empty()) state_.todayHeldWithoutOffsets.erase(file.path);
    noteHead(file.path, readTo, start.offset == 0, lines);
    if (readTo != start.offset) noteStateChanged();
    if (lines.anyLine) grown.insert(file.sessionId);
    return readTo;
}

bool LiveEngine::writtenDuringRead(const LiveLine& line, double now, double readAt) {
    return readAt > now && line.kind == LiveLine::Kind::assistant && line.instant &&
           *line.instant >= now && *line.instant <= readAt;
}

std::optional<bool> LiveEngine::headStillHolds(const std::string& path) const {
    const auto stored = state_.fileHeads.find(path);
    if (stored == state_.fileHeads.end()) return true;  // read before heads were kept
    return stored->second.stillBegins(path);
}

void LiveEngine::noteHead(const std::string& path, std::int64_t offset, bool readFromStart,
                          const NewLines& lines) {
    const std::int64_t covered = std::min(offset, TranscriptHead::kMaxBytes);
    if (covered == 0) return;
    const auto stored = state_.fileHeads.find(path);
    if (!readFromStart && stored != state_.fileHeads.end() && stored->second.bytes == covered) {
        return;
    }
    // A file read from its start had its head read with its lines.
    if (auto head = lines.headRead ? lines.head : TranscriptHead::read(path, covered)) {
        state_.fileHeads[path] = std::move(*head);
    } else if (stored != state_.fileHeads.end()) {
        state_.fileHeads.erase(stored);
    }
}

void LiveEngine::pruneBurns(double now) {
    const double cutoff = now - kBurnRetentionSeconds;
    auto& burns = state_.recentBurns;
    if (std::erase_if(burns, [&](const BurnEvent& burn) { return burn.timestamp <= cutoff; }) > 0) {
        noteStateChanged();
        // Reading a long history adds every turn before the old ones are pruned: the room they
        // took would otherwise stay for the life of the process.
        if (burns.capacity() > 2 * burns.size() + kBurnsKeptSpare) burns.shrink_to_fit();
    }
}

void LiveEngine::dropResetRefusals(double now) {
    if (StandingRefusals::dropReset(state_.limitRefusals, now)) noteStateChanged();
}

void LiveEngine::updateWalls(const WindowScan::Walls& walls) {
    state_.cachedWalls = walls;
    noteStateChanged();
}

}  // namespace tolvin
