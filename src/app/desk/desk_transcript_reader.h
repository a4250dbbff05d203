#pragma once

// The desk's reader of a chat: the turns in a bounded window at the end of its transcript,
// with the last prompt the user typed and the time of the last user turn, and how much of
// the chat that window covers. A window is read again only when the transcript changed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_system.h"

namespace tolvin::desk {

enum class DeskReaderRole { you, claude };

struct DeskReaderTurn {
    DeskReaderRole role = DeskReaderRole::you;
    std::string text;
    bool operator==(const DeskReaderTurn&) const = default;
};

struct DeskTranscriptReadResult {
    bool missingFile = false;           // no transcript, or it cannot be opened or positioned
    std::vector<DeskReaderTurn> turns;  // in file order
    std::int64_t turnsCount() const { return static_cast<std::int64_t>(turns.size()); }
    static DeskTranscriptReadResult missing() { return {true, {}}; }
    bool operator==(const DeskTranscriptReadResult&) const = default;
};

struct DeskChatRead {
    DeskTranscriptReadResult result;
    std::optional<std::string> lastPromptText;
    std::optional<std::string> lastUserTurnTimestampISO;  // as the transcript has it
    bool reachedFileStart = false;                        // the window began at byte 0
    static DeskChatRead missing() { return {DeskTranscriptReadResult::missing(), {}, {}, false}; }
    bool operator==(const DeskChatRead&) const = default;
};

namespace DeskTranscriptReader {

inline constexpr std::int64_t tailBytes = 262144;
inline constexpr std::int64_t maxReadBytes = 33554432;

// The last `windowBytes` bytes (a negative count as 0), without the line the window cut.
DeskChatRead readChat(const std::string& path, std::int64_t windowBytes);
DeskChatRead readChat(std::string_view sessionId, const std::string& root, std::int64_t windowBytes,
                      const FileSystem& fm);

}  // namespace DeskTranscriptReader

struct DeskReaderDepth {
    enum class Kind { partial, wholeChat, capped };
    Kind kind = Kind::partial;
    std::int64_t turnsCount = 0;

    static DeskReaderDepth derive(std::int64_t turnsCount, bool reachedFileStart,
                                  std::int64_t windowBytes,
                                  std::int64_t maxReadBytes = DeskTranscriptReader::maxReadBytes);
    // "showing the last 12 turns", "showing the whole chat, 40 turns", "showing the last 900
    // turns (as deep as this app will read)".
    std::string line() const;
    // Only a partial window has an earlier part that a larger window could still reach.
    bool showsControl() const { return kind == Kind::partial; }
    bool operator==(const DeskReaderDepth&) const = default;
};

}  // namespace tolvin::desk
