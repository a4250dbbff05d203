#include "daemon/engine/new_lines.h"

#include <algorithm>
#include <utility>

#include "base/files/file_system.h"
#include "base/numbers/saturating.h"
#include "base/text/text.h"
#include "daemon/engine/live_engine.h"
#include "daemon/engine/window_scan_feed.h"
#include "daemon/time/iso8601_text.h"
#include "daemon/transcripts/injected_text.h"
#include "daemon/transcripts/tail_reader.h"
#include "daemon/windows/limit_hit.h"

namespace tolvin {
namespace {

constexpr std::size_t kFirstUserTextConsidered = 4000;  // characters
constexpr std::size_t kFirstUserMessageKept = 80;       // characters

RunText keep(std::string_view text, std::string& texts) {
    const RunText ref{texts.size(), text.size()};
    texts.append(text);
    return ref;
}

RunText keepIfAny(const std::optional<std::string_view>& text, std::string& texts) {
    return text ? keep(*text, texts) : RunText{};
}

LiveLine::Kind kindOf(std::string_view type) {
    if (type == "assistant") return LiveLine::Kind::assistant;
    if (type == "user") return LiveLine::Kind::user;
    if (type == "ai-title") return LiveLine::Kind::aiTitle;
    if (type == "custom-title") return LiveLine::Kind::customTitle;
    return LiveLine::Kind::other;
}

void takeLimitHit(const DaemonRawLine& line, LiveLine& live, std::string& texts) {
    if (!line.timestamp) return;
    const std::optional<LimitHit::Hit> hit = LimitHit::of(line);
    // Told by its words alone, only the session limit is the quota's.
    if (!hit || (hit->rateLimitType.empty() && !hit->session)) return;
    live.namesLimit = true;
    live.limitStamp = keep(*line.timestamp, texts);
    live.limitResetsPhrase = keepIfAny(hit->resetsPhrase, texts);
    live.limitType = keep(hit->rateLimitType, texts);
    live.limitResetsAt = hit->resetsAt;
}

void takeAssistantFacts(const DaemonRawLine& line, LiveLine& live, std::string& texts) {
    if (line.message && line.message->usage) live.usage = TurnUsage::fromRaw(*line.message->usage);
    if (line.message && line.message->model) live.model = keep(*line.message->model, texts);
    live.instant = ISO8601::parse(line.timestamp);
    live.requestId = keepIfAny(line.requestId, texts);
    live.answersRequest = line.answered;
    takeLimitHit(line, live, texts);
}

std::optional<std::string> firstUserMessageOf(std::string_view content, bool& ownWords) {
    // A title from what the user wrote, not from what Claude Code wrapped around it; of a line
    // with nothing of the user's, the command it ran, in case the chat never has more, and
    // never its tags or Claude Code's own sentences. The whole text is read: Claude Code's
    // blocks before the user's words can be long (a reminder quoting a file), and one cut short
    // here would hide the words after it.
    const InjectedText::AsTyped typed = InjectedText::asTyped(content);
    ownWords = typed.ownWords;
    const std::string collapsed =
        LiveEngine::collapseWhitespace(text::graphemePrefix(typed.text, kFirstUserTextConsidered));
    if (collapsed.empty()) return std::nullopt;
    return std::string(text::graphemePrefix(collapsed, kFirstUserMessageKept));
}

void takeUserFacts(const DaemonRawLine& line, bool wantsFirstUserMessage, LiveLine& live,
                   std::string& texts) {
    if (line.message && line.message->content) {
        for (const DaemonRawContentBlock& block : *line.message->content) {
            if (block.type != "image") continue;
            ++live.images;
            if (block.source && block.source->data) {
                const auto characters =
                    static_cast<std::int64_t>(text::graphemeCount(*block.source->data));
                live.imageTokens = addSaturating(live.imageTokens, characters / 4);
            }
        }
    }
    live.instant = ISO8601::parse(line.timestamp);
    live.sendsRequest = line.sendsRequest;
    // The summary of a compacted history is Claude Code's, written as the user's first line.
    if (wantsFirstUserMessage && line.isCompactSummary != true && line.message &&
        line.message->contentText) {
        live.firstUserMessage = keepIfAny(
            firstUserMessageOf(*line.message->contentText, live.firstUserMessageIsOwnWords), texts);
    }
}

// Decodes one line's bytes; nothing when they do not decode.
std::optional<LiveLine> decodeLine(std::string_view trimmed, bool padded,
                                   DaemonRawLineDecoder& decoder, bool& wantsProject,
                                   bool& wantsFirstUserMessage, std::string& texts,
                                   LinesReadObserver* observer = nullptr) {
    const auto decoded = decoder.decode(trimmed, padded);
    if (!decoded) return std::nullopt;
    if (observer != nullptr) observer->lineDecoded(*decoded);
    LiveLine line = liveLineOf(*decoded, wantsProject, wantsFirstUserMessage, texts);
    if (line.cwdProject.size > 0) wantsProject = false;
    if (line.firstUserMessage.size > 0 && line.firstUserMessageIsOwnWords) {
        wantsFirstUserMessage = false;
    }
    return line;
}

}  // namespace

LiveLine liveLineOf(const DaemonRawLine& line, bool wantsProject, bool wantsFirstUserMessage,
                    std::string& texts) {
    LiveLine live;
    live.kind = kindOf(line.type.value_or(""));
    if (wantsProject && line.cwd && !line.cwd->empty()) {
        live.cwdProject = keep(lastPathComponent(std::string(*line.cwd)), texts);
    }
    switch (live.kind) {
        case LiveLine::Kind::assistant:
            takeAssistantFacts(line, live, texts);
            break;
        case LiveLine::Kind::user:
            takeUserFacts(line, wantsFirstUserMessage, live, texts);
            break;
        case LiveLine::Kind::aiTitle:
            live.title = keepIfAny(line.aiTitle, texts);
            break;
        case LiveLine::Kind::customTitle:
            live.title = keepIfAny(line.customTitle, texts);
            break;
        case LiveLine::Kind::other:
            break;
    }
    if (line.compaction) {
        live.compaction = true;
        live.instant = ISO8601::parse(line.timestamp);
    }
    return live;
}

NewLines readLines(const std::string& path, std::int64_t start, DaemonRawLineDecoder& decoder,
                   LinesReadObserver* observer, const std::optional<PieceLimits>& piece) {
    NewLines result;
    auto reader = TailReader::open(path, start);
    if (!reader) return result;
    if (piece) {
        if (!reader->isFile(piece->device, piece->inode)) return result;
        if (piece->end) reader->stopAt(*piece->end);
    }
    result.opened = true;
    bool wantsProject = true;
    bool wantsFirstUserMessage = true;
    const auto runForNextLine = [&result]() -> LineRun& {
        if (result.runs.empty() || result.runs.back().full()) {
            result.runs.emplace_back().lines.reserve(LineRun::kMaxLines);
        }
        return result.runs.back();
    };
    // The reader's offset is past each line it hands out.
    std::int64_t lineBegin = start;
    reader->forEachAvailableLine([&](std::string_view line, bool padded) {
        const std::int64_t begin = std::exchange(lineBegin, reader->offset());
        result.anyLine = true;
        if (observer != nullptr) observer->lineRead(line);
        const std::string_view trimmed = text::trimSpacesAndTabs(line);
        if (trimmed.empty()) return;
        LineRun& run = runForNextLine();
        // The trimmed view ends inside the line, so the reader's padding still follows it.
        run.lines.push_back(decodeLine(trimmed, padded, decoder, wantsProject,
                                       wantsFirstUserMessage, run.texts, observer));
        if (run.lines.back()) run.lines.back()->begin = begin;
    });
    if (observer != nullptr) observer->completeLinesEnd(reader->offset());
    // The metering pass counts a last line that has no newline, so the engine does too, once
    // it decodes whole: a line still being written does not, and waits for the rest. One that
    // decodes is a whole JSON object, which a writer still at work follows with a newline.
    // A piece ends where a line starts: bytes left before its end are a file changed meanwhile.
    const bool endsAtLineStart = piece && piece->end;
    std::optional<std::string_view> tail;
    if (!endsAtLineStart) tail = reader->unterminatedTail();
    if (tail) {
        std::string repaired;
        bool padded = true;
        if (!text::isValidUtf8(*tail)) {
            repaired = text::repairUtf8(*tail);
            tail = repaired;
            padded = false;
        }
        const std::string_view trimmed = text::trimSpacesAndTabs(*tail);
        LineRun& run = runForNextLine();
        std::optional<LiveLine> line = trimmed.empty()
                                           ? std::nullopt
                                           : decodeLine(trimmed, padded, decoder, wantsProject,
                                                        wantsFirstUserMessage, run.texts);
        if (line) {
            line->begin = reader->offset();
            run.lines.push_back(std::move(line));
            result.anyLine = true;
            reader->takeUnterminatedTail();
        }
    }
    reader->close();
    result.offset = reader->offset();
    if (start == 0 && result.offset > 0) {
        result.headRead = true;
        result.head =
            TranscriptHead::read(path, std::min(result.offset, TranscriptHead::kMaxBytes));
    }
    return result;
}

NewLines readNewLines(const std::string& path, std::int64_t start, DaemonRawLineDecoder& decoder,
                      WindowScan::ScanCache* scans, const std::optional<PieceLimits>& piece) {
    WindowScanFeed scan(path, start, scans, piece);
    NewLines result = readLines(path, start, decoder, scan.observer(), piece);
    if (!result.opened) {
        scan.readingFailed();
        return result;
    }
    result.scanPart = scan.takePart();
    return result;
}

}  // namespace tolvin
