#include "meter/parts/kept_parts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/numbers/saturating.h"
#include "base/time/iso8601.h"
#include "meter/parts/part_folders.h"
#include "meter/parts/same_place.h"

namespace tolvin::KeptParts {
namespace {

// Each path looked at once in a judgement: parts share their folders.
class Looks {
  public:
    explicit Looks(const PathProbe& probe) : probe_(probe) {}

    const PathLook& at(const std::string& path) {
        const auto it = seen_.find(path);
        if (it != seen_.end()) return it->second;
        return seen_.emplace(path, probe_(path)).first->second;
    }

  private:
    const PathProbe& probe_;
    std::unordered_map<std::string, PathLook> seen_;
};

// Where going down from the root to a part's transcript stopped, and what that says of it.
struct Walk {
    enum class Verdict { gone, kept, rootAway } verdict = Verdict::kept;
    std::string stoppedAt;
    bool atFolder = false;
    bool anotherFolder = false;
    std::optional<FolderIdentity> identity;  // the folder's, as read

    // Kept because another folder than the one it was read from stands in the root's place.
    bool keptForAnotherRoot(const std::string& root) const {
        return verdict == Verdict::kept && anotherFolder && stoppedAt == root;
    }
};

Walk keptAt(const std::string& path, bool anotherFolder, const FolderIdentity& identity) {
    return {Walk::Verdict::kept, path, true, anotherFolder, identity};
}

Walk walkDown(const TranscriptPart& part, const std::string& root, Looks& looks) {
    const std::optional<std::vector<std::string>> folders = partFolderPaths(part.path, root);
    if (folders && folders->size() == part.folders.size()) {
        for (std::size_t k = folders->size(); k-- > 0;) {
            const std::string& folder = (*folders)[k];
            const FolderIdentity& asRead = part.folders[k];
            const PathLook& look = looks.at(folder);
            const bool present = look.kind == PathLook::Kind::present;
            if (k + 1 == folders->size() && !(present && look.isFolder && look.readable)) {
                return {Walk::Verdict::rootAway, folder, true, false, asRead};
            }
            if (look.kind == PathLook::Kind::missing)
                return {Walk::Verdict::gone, {}, false, false, {}};
            if (!present) return keptAt(folder, false, asRead);
            if (!isSamePlace(asRead, look.identity)) return keptAt(folder, true, asRead);
            if (!look.readable) return keptAt(folder, false, asRead);
        }
    }
    if (looks.at(part.path).kind == PathLook::Kind::missing) {
        return {Walk::Verdict::gone, {}, false, false, {}};
    }
    return {Walk::Verdict::kept, part.path, false, false, std::nullopt};
}

// What the parts read hold, with what the pass counted of transcripts it read only in part,
// against which earlier parts are judged.
class ReadParts {
  public:
    explicit ReadParts(const FigureParts& read)
        : chats_(read.chatsReadWithoutPart.begin(), read.chatsReadWithoutPart.end()),
          keys_(read.keysReadWithoutPart.begin(), read.keysReadWithoutPart.end()) {
        for (const TranscriptPart& part : read.parts) {
            folders_.emplace(part.path, part.folders);
            chats_.insert(part.chat);
            for (const PartTurn& turn : part.turns) {
                if (turn.key != 0) keys_.insert(turn.key);
            }
        }
    }

    // Read from the same places: the folders read now are those it was read from.
    bool readAsTheSame(const TranscriptPart& part) const {
        const auto [begin, end] = folders_.equal_range(part.path);
        for (auto it = begin; it != end; ++it) {
            if (std::equal(part.folders.begin(), part.folders.end(), it->second.begin(),
                           it->second.end(), isSamePlace)) {
                return true;
            }
        }
        return false;
    }
    // Every turn of the part is counted by the parts read; one without a request id only when a
    // part of the same path was read (the transcript read again under other folders).
    bool countAll(const TranscriptPart& part) const {
        const bool pathRead = folders_.contains(part.path);
        for (const PartTurn& turn : part.turns) {
            if (turn.key == 0 ? !pathRead : !keys_.contains(turn.key)) return false;
        }
        return true;
    }
    bool holdsKey(std::uint64_t key) const { return keys_.contains(key); }
    bool holdsChat(const std::string& chat) const { return chats_.contains(chat); }

  private:
    std::unordered_multimap<std::string, std::vector<FolderIdentity>> folders_;
    std::unordered_set<std::string> chats_;
    std::unordered_set<std::uint64_t> keys_;
};

std::string utcDayOf(double instant) {
    std::array<char, iso8601::kWithFractionLength> text{};
    iso8601::writeWithFraction(instant, text);
    return {text.data(), 10};
}

void addTokens(PartTokens& to, const PartTokens& tokens) {
    to.input = addSaturating(to.input, tokens.input);
    to.output = addSaturating(to.output, tokens.output);
    to.cacheRead = addSaturating(to.cacheRead, tokens.cacheRead);
    to.cacheWrite = addSaturating(to.cacheWrite, tokens.cacheWrite);
}

// The avoidable amounts of a turn: today's, from the pass over today that gave the part its shares
// of that day, where `dayStart` is that day; else its chat's lifetime shares.
void addAvoidable(KeptContribution& to, const PartTurn& turn, const TranscriptPart& part,
                  std::optional<double> dayStart) {
    const bool ofToday = dayStart && part.todayStart == dayStart;
    const auto& waste = ofToday ? part.todayWasteShare : part.wasteShare;
    const auto& macFirst = ofToday ? part.todayMacFirstShare : part.macFirstShare;
    for (std::size_t k = 0; k < to.wasteUsd.size(); ++k) to.wasteUsd[k] += waste[k] * turn.spentUsd;
    for (std::size_t k = 0; k < to.macFirstUsd.size(); ++k) {
        to.macFirstUsd[k] += macFirst[k] * turn.spentUsd;
    }
    if (!ofToday && part.uncappedShare) {
        for (std::size_t k = 0; k < to.uncappedUsd.size(); ++k) {
            to.uncappedUsd[k] += (*part.uncappedShare)[k] * turn.spentUsd;
        }
        return;
    }
    for (std::size_t k = 0; k < waste.size(); ++k) to.uncappedUsd[k] += waste[k] * turn.spentUsd;
    for (std::size_t k = 0; k < macFirst.size(); ++k) {
        to.uncappedUsd[waste.size() + k] += macFirst[k] * turn.spentUsd;
    }
}

// `dayStart` is set for the figures of today.
void addTurn(KeptContribution& to, const PartTurn& turn, const TranscriptPart& part,
             std::optional<double> dayStart = std::nullopt) {
    to.spentUsd += turn.spentUsd;
    to.turns += 1;
    addAvoidable(to, turn, part, dayStart);
    if (part.hasBreakdown) {
        KeptContribution::ModelRow& row = to.byModel[part.models[turn.model]];
        row.turns += 1;
        row.usd += turn.spentUsd;
        to.byProject[part.project].usd += turn.spentUsd;
        addTokens(to.tokens, turn.tokens);
    }
    if (std::isnan(turn.instant)) return;
    to.spentByDay[utcDayOf(turn.instant)] += turn.spentUsd;
    if (!to.firstInstant || turn.instant < *to.firstInstant) to.firstInstant = turn.instant;
    if (!to.lastInstant || turn.instant > *to.lastInstant) to.lastInstant = turn.instant;
}

// A chat the pass read no transcript of counts once, in its project's row as well.
void addChat(KeptContribution& to, const TranscriptPart& part) {
    to.sessions += 1;
    if (part.hasBreakdown) to.byProject[part.project].sessions += 1;
}

// What the kept parts add, in their order: each turn no read part and no earlier kept part holds.
// A chat no part read adds itself once it adds a turn, as a pass counts a chat of its own turns.
void addKeptFigures(const std::vector<const TranscriptPart*>& kept, const ReadParts& read,
                    double dayStart, double now, Judgement& out) {
    std::unordered_set<std::uint64_t> keptKeys;
    std::set<std::string> lifetimeChats, todayChats;
    for (const TranscriptPart* part : kept) {
        const bool chatUnread = !read.holdsChat(part->chat);
        for (const PartTurn& turn : part->turns) {
            if (turn.key != 0 && (read.holdsKey(turn.key) || !keptKeys.insert(turn.key).second)) {
                continue;
            }
            if (chatUnread && lifetimeChats.insert(part->chat).second) addChat(out.lifetime, *part);
            addTurn(out.lifetime, turn, *part);
            if (!(turn.instant >= dayStart && turn.instant < now)) continue;
            addTurn(out.today, turn, *part, dayStart);
            if (chatUnread && todayChats.insert(part->chat).second) addChat(out.today, *part);
        }
    }
}

// The note and the watched places of the parts kept for what a walk met.
class KeptPlaces {
  public:
    void add(const Walk& walk) {
        if (watched_.insert(walk.stoppedAt).second)
            watch_.push_back({walk.stoppedAt, walk.identity});
        if (walk.verdict == Walk::Verdict::rootAway) return;
        if (!walk.atFolder) {
            note_.files += 1;
            if (firstFile_.empty()) firstFile_ = walk.stoppedAt;
        } else if (folders_.insert(walk.stoppedAt).second) {
            note_.folders += 1;
            if (firstFolder_.empty()) {
                firstFolder_ = walk.stoppedAt;
                firstFolderIsAnother_ = walk.anotherFolder;
            }
        }
    }

    void finish(Judgement& out) {
        note_.first = firstFolder_.empty() ? firstFile_ : firstFolder_;
        note_.anotherFolder = !firstFolder_.empty() && firstFolderIsAnother_;
        out.note = std::move(note_);
        out.watch = std::move(watch_);
    }

  private:
    Note note_;
    std::string firstFolder_, firstFile_;
    bool firstFolderIsAnother_ = false;
    std::set<std::string> folders_, watched_;
    std::vector<Watch> watch_;
};

// Whether the pass read the root as the folder the figures were established from, and that folder
// is still in the root's place: then a part read from another folder (a stand-in, as an empty
// mount point the user went on writing in) was read from one no longer there.
bool establishedRootIsBack(const FigureParts& previous, const FolderIdentity& readRoot,
                           Looks& looks) {
    if (!isSamePlace(previous.rootIdentity, readRoot)) return false;
    const PathLook& root = looks.at(previous.root);
    return root.kind == PathLook::Kind::present && root.isFolder && root.readable &&
           isSamePlace(previous.rootIdentity, root.identity);
}

bool readFromAStandIn(const TranscriptPart& part, const FigureParts& previous) {
    return !part.folders.empty() && !isSamePlace(previous.rootIdentity, part.folders.back());
}

}  // namespace

Judgement judge(const FigureParts& previous, FigureParts read, double dayStart, double now,
                const PathProbe& probe) {
    Judgement out;
    out.parts = std::move(read);
    const ReadParts readParts(out.parts);
    out.parts.keysReadWithoutPart.clear();
    out.parts.chatsReadWithoutPart.clear();
    if (previous.root != out.parts.root) return out;
    Looks looks(probe);
    KeptPlaces places;
    std::vector<const TranscriptPart*> kept;
    bool keptForAnotherRoot = false;
    for (const TranscriptPart& part : previous.parts) {
        if (readParts.readAsTheSame(part)) continue;
        if (readFromAStandIn(part, previous) &&
            establishedRootIsBack(previous, out.parts.rootIdentity, looks)) {
            // It leaves unsaid; the engine forgets it only where the root does not hold its
            // name, or it would drop a transcript of the same name it reads.
            if (looks.at(part.path).kind == PathLook::Kind::missing) out.gone.push_back(part.path);
            continue;
        }
        const Walk walk = walkDown(part, previous.root, looks);
        if (walk.verdict == Walk::Verdict::gone) {
            out.gone.push_back(part.path);
            continue;
        }
        if (readParts.countAll(part)) continue;
        kept.push_back(&part);
        if (walk.verdict == Walk::Verdict::rootAway) out.rootAway = true;
        keptForAnotherRoot = keptForAnotherRoot || walk.keptForAnotherRoot(previous.root);
        places.add(walk);
    }
    // The root read becomes the established one once nothing waits on the one before: a root
    // moved to another disk and linked, whose transcripts were all read again.
    if (keptForAnotherRoot) out.parts.rootIdentity = previous.rootIdentity;
    places.finish(out);
    addKeptFigures(kept, readParts, dayStart, now, out);
    for (const TranscriptPart* part : kept) out.parts.parts.push_back(*part);
    return out;
}

bool isBack(const Watch& watch, const PathProbe& probe) {
    const PathLook look = probe(watch.path);
    return look.kind == PathLook::Kind::present && look.readable &&
           (!watch.identity || (look.isFolder && isSamePlace(*watch.identity, look.identity)));
}

}  // namespace tolvin::KeptParts
