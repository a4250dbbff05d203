#pragma once

// Each transcript's part of the figures a lifetime pass made: what it adds to the lifetime, today
// and the avoidable figures, and where it was read from. A part leaves the figures only when its
// transcript is gone for sure from the very folders it was read from; a transcript that cannot be
// read now, or a folder of another identity in its place, keeps it as last read.

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvin {

// A folder as a pass listed it. Whether a folder there later is the same place is told by
// isSamePlace (same_place.h): its file system and whether it is a mount root, not its numbers.
struct FolderIdentity {
    FolderIdentity() = default;
    FolderIdentity(std::uint64_t device, std::uint64_t inode,
                   std::optional<std::uint64_t> fileSystem = std::nullopt, bool mountRoot = false,
                   bool mountRootKnown = true)
        : device(device),
          inode(inode),
          fileSystem(fileSystem),
          mountRoot(mountRoot),
          mountRootKnown(mountRootKnown) {}

    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The file system's own identity; none in parts written before it was recorded, or when the
    // file system tells none.
    std::optional<std::uint64_t> fileSystem;
    bool mountRoot = false;
    // Whether `mountRoot` was told (see FolderPlace); parts that did not record it know it not.
    bool mountRootKnown = true;
    // The file system's identity of its own (see fileSystemIdentityOf): "" where the file system
    // gives none, nothing in parts written before it was recorded.
    std::optional<std::string> fileSystemIdentity;
    bool operator==(const FolderIdentity&) const = default;
};

// The token counts a turn added to the figures, as the receipt totals them.
struct PartTokens {
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t cacheRead = 0;
    std::int64_t cacheWrite = 0;  // 5-minute and 1-hour writes together
    bool operator==(const PartTokens&) const = default;
};

// One turn a transcript holds, counted in it or a repeat of one counted in another transcript (a
// resumed chat's history): a turn counts once across every part.
struct PartTurn {
    // The pass's key of the turn's request id; 0 for a turn without one, which no other turn is.
    std::uint64_t key = 0;
    double spentUsd = 0;
    double instant = 0;  // Unix seconds; NaN when the line had no timestamp
    // Its place in its part's `models`, and its tokens: known where the part has its breakdown.
    std::uint32_t model = 0;
    PartTokens tokens{};

    // Two turns without an instant are alike: figures compared after a save and a load (or a
    // bundle with itself) must not differ for a NaN.
    bool operator==(const PartTurn& other) const {
        const bool sameInstant =
            instant == other.instant || (std::isnan(instant) && std::isnan(other.instant));
        return key == other.key && spentUsd == other.spentUsd && sameInstant &&
               model == other.model && tokens == other.tokens;
    }
};

// One priced shell command of a transcript: its template (see templateKey) and its line's instant
// (Unix seconds; NaN when the line had no timestamp).
struct ShellUse {
    std::uint64_t templateHash = 0;
    double instant = 0;
    bool operator==(const ShellUse& other) const {
        return templateHash == other.templateHash &&
               (instant == other.instant || (std::isnan(instant) && std::isnan(other.instant)));
    }
};

struct TranscriptPart {
    std::string path;  // as discovered under the root
    // The pass's key of the chat it belongs to: its project folder's path, a NUL, its session id.
    std::string chat;
    // Its folder first, then each folder above it, the root last.
    std::vector<FolderIdentity> folders;
    // Avoidable dollars per dollar of its spend, by category: the chat's own amounts spread over
    // its transcripts by their spend.
    std::array<double, 4>
        wasteShare{};  // overweight, duplicate reads, oversized dumps, cache expiry
    std::array<double, 3> macFirstShare{};  // media reads, repeat pipelines, downshift
    // The same of its chat's estimates before any cap, in the order of the receipt's uncapped
    // diagnostics (the four kinds of waste, then the three of computer-first): none in a part
    // written by an earlier version.
    std::optional<std::array<double, 7>> uncappedShare{};
    // The same of its chat's amounts in the pass over today that began at `todayStart` (Unix
    // seconds; none when no such pass gave them), for its turns of that day: today's avoidable is
    // made of what a pass over the day finds, which a chat's lifetime shares do not tell.
    std::optional<double> todayStart;
    std::array<double, 4> todayWasteShare{};
    std::array<double, 3> todayMacFirstShare{};
    // Whether it knows the project its chat counts under, each turn's model and tokens: a part
    // written by an earlier version does not, and adds to no figure that needs them.
    bool hasBreakdown = false;
    std::string project{};              // as the receipt names it
    std::vector<std::string> models{};  // the models its turns name, each once
    std::vector<PartTurn> turns{};
    // Its shell commands in reading order, which tell whether a command read elsewhere repeats
    // one: none when not known (a part written by an earlier version), which adds no use.
    std::optional<std::vector<ShellUse>> shellUses{};
    // The place of `model` in `models`, added when not there.
    std::uint32_t placeOfModel(const std::string& model) {
        for (std::size_t k = 0; k < models.size(); ++k) {
            if (models[k] == model) return static_cast<std::uint32_t>(k);
        }
        models.push_back(model);
        return static_cast<std::uint32_t>(models.size() - 1);
    }
    bool operator==(const TranscriptPart&) const = default;
};

// The parts of one set of figures, in the pass's reading order.
struct FigureParts {
    std::string root;
    // The root's established identity: that of the folder the figures were read from. It stays
    // while parts are kept because another folder stands in the root's place, and is the root's
    // as the last pass read it otherwise. A pass's own parts carry the root it listed.
    FolderIdentity rootIdentity;
    std::vector<TranscriptPart> parts;
    // What a pass counted of transcripts it read only in part (a later range closed, a read
    // error), which make no part: the keys of those turns and their chats. A part kept of such a
    // transcript adds none of it. Known to the pass's own parts only, never kept.
    std::vector<std::uint64_t> keysReadWithoutPart;
    std::vector<std::string> chatsReadWithoutPart;
    bool operator==(const FigureParts&) const = default;
};

}  // namespace tolvin
