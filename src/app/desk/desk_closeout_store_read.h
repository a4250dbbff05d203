#pragma once

// The desk's read-only view of a chat's closeout store, and what it shows from it: the resume
// prompt, the summary card's bullets and the details block. The desk never writes, repairs,
// moves or deletes a store, and never judges its schema version. Decoded stores are kept per
// file version, so redrawing the desk does not decode the same file again.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desk/desk_row.h"
#include "base/files/file_system.h"
#include "closeout/store/closeout_store_state.h"

namespace tolvin::desk {

namespace DeskCloseoutStoreRead {

struct Result {
    enum class Kind {
        present,
        absent,   // no "store.json" in the chat's folder (or an id that is no safe folder name)
        corrupt,  // the file exists but cannot be read or decoded
    };
    Kind kind = Kind::absent;
    std::shared_ptr<const CloseoutStoreState> state;  // present only
};

Result read(std::string_view sessionId, const std::string& base, const FileSystem& fm);
// The state when present; null when absent or corrupt.
std::shared_ptr<const CloseoutStoreState> load(std::string_view sessionId, const std::string& base,
                                               const FileSystem& fm);

}  // namespace DeskCloseoutStoreRead

namespace DeskReadyPrompt {

inline constexpr std::string_view kHandoffPreamble =
    "Continue this Claude Code session from where it left off.\n\nTolvin prepared this handoff "
    "on your computer (Tier 1, on-device). Read it verbatim, do not re-derive it:\n\n";
inline constexpr std::string_view kSummaryPreamble =
    "Continue this Claude Code session from where it left off.\n\nTolvin summarized the earlier "
    "part of this chat on your computer (Tier 1, on-device). Treat the following as the settled "
    "account of everything before now -- read it once, do not re-derive it:\n\n";

inline constexpr std::string_view kCloudHandoffPreamble =
    "Continue this Claude Code session from where it left off.\n\nTolvin prepared this handoff "
    "with a cloud model from the whole chat. Read it verbatim, do not re-derive it:\n\n";

// The chat's transcript as it stands: where it is and how long it is now.
struct TranscriptNow {
    std::string path;
    std::int64_t size = 0;
};

// From the cloud handoff in force (followed by what the chat said after it), else the current
// on-device handoff that passed its checks, else the tree's root summary, else a lone chunk's
// summary.
std::optional<std::string> build(const CloseoutStoreState& state,
                                 const std::optional<TranscriptNow>& transcript = std::nullopt);
std::optional<std::string> build(std::string_view sessionId, const std::string& storeBase,
                                 const FileSystem& fm,
                                 const std::optional<TranscriptNow>& transcript = std::nullopt);

}  // namespace DeskReadyPrompt

namespace DeskSummaryBullets {
inline constexpr std::size_t kMaxBullets = 5;
// Oldest first, at most the last five: with a handoff the top tree level's summaries, else
// (or when those are all empty) the chunk summaries. Each is one line, without a leading list
// marker.
std::vector<std::string> build(const CloseoutStoreState* state);
}  // namespace DeskSummaryBullets

struct DeskDetailRow {
    std::string label;
    std::string value;
    bool operator==(const DeskDetailRow&) const = default;
};

namespace DeskDetailsBlock {
std::vector<DeskDetailRow> rows(const DeskRow& row,
                                const std::optional<std::string>& lastPromptText,
                                const std::optional<std::string>& lastUserTurnTimestampISO,
                                double now);
}  // namespace DeskDetailsBlock

}  // namespace tolvin::desk
