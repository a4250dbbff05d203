// How the engine handles one decoded line: the chat's and the file's records, user lines with
// their images and first text, and title lines. Assistant lines: live_engine_assistant.cpp.

#include <unicode/utf8.h>

#include "base/files/file_system.h"
#include "base/numbers/saturating.h"
#include "base/text/text.h"
#include "daemon/time/iso8601_text.h"
#include "daemon/engine/live_engine.h"

namespace tolvin {
namespace {

constexpr std::size_t kFirstUserTextConsidered = 4000;  // characters
constexpr std::size_t kFirstUserMessageKept = 80;       // characters
constexpr std::int64_t kImageRunEndsAfter = 4;          // user lines without an image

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

void replaceIfNotEmpty(std::optional<std::string>& title,
                       const std::optional<std::string_view>& value) {
    if (value && !value->empty()) title = std::string(*value);
}

}  // namespace

void LiveEngine::process(const DaemonRawLine& line, const DaemonFile& file, double now) {
    SessionLiveState& session = sessionFor(state_.sessionState, file);
    if (session.project.empty() && line.cwd && !line.cwd->empty()) {
        session.project = lastPathComponent(std::string(*line.cwd));
    }
    FileMediaState& media = mediaFor(state_.fileMediaState, file);
    const std::string_view type = line.type.value_or("");
    if (type == "assistant") {
        processAssistant(line, session, media, now);
        if (file.isSubagent && line.message && line.message->model &&
            !line.message->model->empty()) {
            state_.subagentLastModel[file.path] = std::string(*line.message->model);
        }
    } else if (type == "user") {
        processUser(line, media);
        noteFirstUserMessage(line, session);
    } else if (type == "ai-title") {
        replaceIfNotEmpty(session.aiTitle, line.aiTitle);
    } else if (type == "custom-title") {
        replaceIfNotEmpty(session.customTitle, line.customTitle);
    }
}

void LiveEngine::processUser(const DaemonRawLine& line, FileMediaState& media) {
    std::int64_t images = 0;
    std::int64_t imageTokens = 0;
    if (line.message && line.message->content) {
        for (const DaemonRawContentBlock& block : *line.message->content) {
            if (block.type != "image") continue;
            ++images;
            if (block.source && block.source->data) {
                const auto characters =
                    static_cast<std::int64_t>(text::graphemeCount(*block.source->data));
                imageTokens = addSaturating(imageTokens, characters / 4);
            }
        }
    }
    if (images == 0) {
        ++media.nonImageStreak;
        return;
    }
    const bool newRun = media.runImageCount < 1 || media.nonImageStreak >= kImageRunEndsAfter;
    if (newRun) {
        media.runUsdSoFar = 0;
        media.runTokensSoFar = 0;
    }
    media.runImageCount = addSaturating(newRun ? 0 : media.runImageCount, images);
    media.pendingImageTokens = addSaturating(media.pendingImageTokens, imageTokens);
    media.pendingImageCount = addSaturating(media.pendingImageCount, images);
    media.nonImageStreak = 0;
    media.runLastImageAt = ISO8601::parse(line.timestamp);
}

void LiveEngine::noteFirstUserMessage(const DaemonRawLine& line, SessionLiveState& session) {
    if (session.firstUserMessage || !line.message || !line.message->contentText) return;
    const std::string collapsed = collapseWhitespace(
        text::graphemePrefix(*line.message->contentText, kFirstUserTextConsidered));
    if (collapsed.empty()) return;
    session.firstUserMessage = std::string(text::graphemePrefix(collapsed, kFirstUserMessageKept));
}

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

std::string LiveEngine::fallbackProject(const std::string& projectDirPath) {
    const std::string name = lastPathComponent(projectDirPath);
    const std::size_t first = name.find_first_not_of('-');
    return first == std::string::npos ? std::string() : name.substr(first);
}

std::optional<std::string> LiveEngine::extractResetsPhrase(std::string_view input) {
    // "resets" is ASCII, so a byte-wise search that folds ASCII letters finds it in any case.
    constexpr std::string_view kWord = "resets";
    for (std::size_t i = 0; i + kWord.size() <= input.size(); ++i) {
        bool match = true;
        for (std::size_t k = 0; k < kWord.size() && match; ++k) {
            char c = input[i + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            match = c == kWord[k];
        }
        if (match) return std::string(text::trimWhitespaceAndNewlines(input.substr(i)));
    }
    return std::nullopt;
}

}  // namespace tolvin
