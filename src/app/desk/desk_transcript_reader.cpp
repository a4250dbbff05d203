#include "app/desk/desk_transcript_reader.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/desk/desk_session_locator.h"
#include "base/files/file_version_cache.h"
#include "base/files/regular_file.h"
#include "base/text/text.h"
#include "daemon/signals/transcript_turn_reader.h"
#include "daemon/transcripts/injected_text.h"

namespace tolvin::desk {
namespace DeskTranscriptReader {
namespace {

struct Window {
    std::string bytes;
    bool reachedFileStart = false;
};

// Nothing when the file cannot be opened or is no regular file.
std::optional<Window> readTail(const std::string& path, std::int64_t windowBytes) {
    // Not opened for whatever reason, the desk shows nothing of it now and asks again.
    const std::optional<OpenedRegularFile> file = openRegularFileForReading(path).file;
    if (!file) return std::nullopt;
    const std::int64_t size = file->sizeWhenOpened();
    const std::int64_t start = size - std::min(size, std::max<std::int64_t>(windowBytes, 0));
    Window window;
    window.reachedFileStart = start == 0;
    window.bytes.resize(static_cast<std::size_t>(size - start));
    std::size_t filled = 0;
    while (filled < window.bytes.size()) {
        const ssize_t got =
            ::pread(file->fd(), window.bytes.data() + filled, window.bytes.size() - filled,
                    static_cast<off_t>(start + static_cast<std::int64_t>(filled)));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Window{{}, window.reachedFileStart};
        if (got == 0) break;  // the file shrank meanwhile
        filled += static_cast<std::size_t>(got);
    }
    window.bytes.resize(filled);
    if (start != 0) {
        const auto firstLineEnd = window.bytes.find('\n');
        window.bytes.erase(
            0, firstLineEnd == std::string::npos ? window.bytes.size() : firstLineEnd + 1);
    }
    // A window cut inside a character (the tool still writing) shows nothing until next time.
    if (!text::isValidUtf8(window.bytes)) window.bytes.clear();
    return window;
}

// What the user typed, as the chat's title shows it: a command as "/review PR 42", not in the
// tags Claude Code wraps around it. A line with neither the user's words nor a command (a
// command's output alone) keeps its text.
std::string userTurnText(const std::string& text) {
    InjectedText::AsTyped typed = InjectedText::asTyped(text);
    return typed.text.empty() ? text : std::move(typed.text);
}

DeskChatRead turnsOf(const Window& window) {
    DeskChatRead read;
    read.reachedFileStart = window.reachedFileStart;
    std::string_view rest = window.bytes;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.empty()) continue;
        const auto turn = TranscriptTurnReader::read(line);
        if (!turn) continue;
        if (turn->role && turn->text) {
            const bool user = *turn->role == TranscriptTurnRole::user;
            read.result.turns.push_back({user ? DeskReaderRole::you : DeskReaderRole::claude,
                                         user ? userTurnText(*turn->text) : *turn->text});
        }
        if (turn->marker && turn->marker->kind == TranscriptMarker::Kind::lastPrompt) {
            read.lastPromptText = turn->marker->text;
        }
        if (turn->role == TranscriptTurnRole::user && turn->timestamp &&
            !turn->timestamp->empty()) {
            read.lastUserTurnTimestampISO = turn->timestamp;
        }
    }
    return read;
}

FileVersionCache<DeskChatRead>& cache() {
    // A few windows of the chats the user looks at; each may hold up to 32 MiB of text.
    static FileVersionCache<DeskChatRead> instance(8);
    return instance;
}

}  // namespace

DeskChatRead readChat(const std::string& path, std::int64_t windowBytes) {
    const std::string key = fmt::format("{}\n{}", path, windowBytes);
    return cache().get(key, path, [&] {
        const auto window = readTail(path, windowBytes);
        return window ? turnsOf(*window) : DeskChatRead::missing();
    });
}

DeskChatRead readChat(std::string_view sessionId, const std::string& root, std::int64_t windowBytes,
                      const FileSystem& fm) {
    const auto path = DeskSessionLocator::transcriptPath(sessionId, root, fm);
    if (!path) return DeskChatRead::missing();
    return readChat(*path, windowBytes);
}

}  // namespace DeskTranscriptReader

DeskReaderDepth DeskReaderDepth::derive(std::int64_t turnsCount, bool reachedFileStart,
                                        std::int64_t windowBytes, std::int64_t maxReadBytes) {
    if (reachedFileStart) return {Kind::wholeChat, turnsCount};
    if (windowBytes < maxReadBytes) return {Kind::partial, turnsCount};
    return {Kind::capped, turnsCount};
}

std::string DeskReaderDepth::line() const {
    switch (kind) {
        case Kind::partial:
            return fmt::format("showing the last {} turns", turnsCount);
        case Kind::wholeChat:
            return fmt::format("showing the whole chat, {} turns", turnsCount);
        case Kind::capped:
            return fmt::format("showing the last {} turns (as deep as this app will read)",
                               turnsCount);
    }
    return "";
}

}  // namespace tolvin::desk
