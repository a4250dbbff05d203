// How the engine handles one decoded line: the chat's and the file's records, user lines with
// their images and first text, and title lines. Assistant lines: live_engine_assistant.cpp.

#include <unicode/utf8.h>

#include "base/files/file_system.h"
#include "base/numbers/saturating.h"
#include "base/text/text.h"
#include "daemon/engine/live_engine.h"

namespace tolvin {
namespace {

// Each decoded line enters through process, which finds or creates the chat's record by session id
// and the file's by path, then acts on the line's kind. User lines leave their image tokens
// pending in the file's record, and the next assistant line prices them, so a file's lines must be
// handled in order. The text helpers at the end tidy whitespace and derive a project name from a
// folder.
constexpr std::int64_t kImageRunEndsAfter = 4;  // user lines without an image

// Only the first file seen for a chat sets its folder. The reference stays valid while other chats
// are added, as an unordered_map does not move its elements.
SessionLiveState& sessionFor(std::unordered_map<std::string, SessionLiveState>& sessions,
                             const DaemonFile& file) {
    auto [it, inserted] = sessions.try_emplace(file.sessionId);
    if (inserted) it->second.projectDirPath = file.projectDirPath;
    return it->second;
}

FileMediaState& mediaFor(std::unordered_map<std::string, FileMediaState>& media,
                         const DaemonFile& file) {
    auto [it, inserted] = media.try_emplace(file.path);
    if (inserted) it->second.sessionId = file.sessionId;
    return it->second;
}

}  // namespace

void LiveEngine::process(const LiveLine& line, const LineRun& read, const DaemonFile& file,
                         double now) {
    SessionLiveState& session = sessionFor(state_.sessionState, file);
    // The first project name found stays; later lines do not replace it.
    if (session.project.empty() && line.cwdProject.size > 0) {
        session.project = read.text(line.cwdProject);
    }
    FileMediaState& media = mediaFor(state_.fileMediaState, file);
    switch (line.kind) {
        case LiveLine::Kind::assistant:
            processAssistant(line, read, session, media, now);
            if (file.isSubagent && line.model.size > 0) {
                state_.subagentLastModel[file.path] = read.text(line.model);
            }
            break;
        case LiveLine::Kind::user:
            processUser(line, media);
            if (line.firstUserMessage.size > 0) {
                // The user's own words and commands are kept apart, so an opening command does not
                // take the place of the first real message. In each the first text wins, whereas
                // for titles below the latest does.
                auto& kept = line.firstUserMessageIsOwnWords ? session.firstUserMessage
                                                             : session.firstCommand;
                if (!kept) kept = read.text(line.firstUserMessage);
            }
            break;
        case LiveLine::Kind::aiTitle:
            if (line.title.size > 0) session.aiTitle = read.text(line.title);
            break;
        case LiveLine::Kind::customTitle:
            if (line.title.size > 0) session.customTitle = read.text(line.title);
            break;
        case LiveLine::Kind::other:
            break;
    }
    if (line.compaction) noteCompaction(line, now);
}

void LiveEngine::processUser(const LiveLine& line, FileMediaState& media) {
    // Must come before the early return: lines without images also matter to the request times
    // that processAssistant looks up.
    media.requests.user(line.sendsRequest, line.instant);
    if (line.images == 0) {
        ++media.nonImageStreak;
        return;
    }
    // After 3 images, three user lines without any and then 2 more images make a run of 5; with
    // four such lines between, a new run starts at 2.
    const bool newRun = media.runImageCount < 1 || media.nonImageStreak >= kImageRunEndsAfter;
    if (newRun) {
        media.runUsdSoFar = 0;
        media.runTokensSoFar = 0;
    }
    media.runImageCount = addSaturating(newRun ? 0 : media.runImageCount, line.images);
    // Pending tokens are not cleared by a new run: images no assistant line has priced yet are
    // charged to the run open when one arrives.
    media.pendingImageTokens = addSaturating(media.pendingImageTokens, line.imageTokens);
    media.pendingImageCount = addSaturating(media.pendingImageCount, line.images);
    media.nonImageStreak = 0;
    media.runLastImageAt = line.instant;
}

// A space is written only once another character follows, so both ends are trimmed: "  a \t b "
// becomes "a b".
std::string LiveEngine::collapseWhitespace(std::string_view input) {
    std::string out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
    const auto length = static_cast<std::int32_t>(input.size());
    std::int32_t i = 0;
    bool pendingSpace = false;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT gives a negative value for malformed UTF-8; those bytes are not tested as
        // whitespace and are copied unchanged.
        if (c >= 0 && text::isWhiteSpace(static_cast<char32_t>(c))) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        out.append(
            input.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

// Leading dashes are dropped, so a folder "-home-work" gives "home-work"; a name of dashes alone
// gives an empty string.
std::string LiveEngine::fallbackProject(const std::string& projectDirPath) {
    const std::string name = lastPathComponent(projectDirPath);
    const std::size_t first = name.find_first_not_of('-');
    return first == std::string::npos ? std::string() : name.substr(first);
}

}  // namespace tolvin
