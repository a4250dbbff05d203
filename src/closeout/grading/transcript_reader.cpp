/*
 * Turns a chat's JSON lines into a list of decoded lines and derives texts and edit counts from
 * it. parseLines comes first and the text and edit functions take its list. Line indexes count
 * entries of that list, not lines of the input, because skipped pieces leave no gap. What counts
 * as an edit is decided in one place, isFileEdit, for both the touched-file notes and the edit
 * events.
 */
#include "closeout/grading/transcript_reader.h"

#include <algorithm>
#include <map>

#include "base/text/text.h"

namespace tolvin::TranscriptReader {
namespace {

constexpr std::string_view kPartSeparator = "\n\n";

// Callers dereference input and file_path without testing again, so these checks must stay, and in
// this order, since each guards the next.
bool isFileEdit(const TranscriptContentBlock& block) {
    return block.name && (*block.name == "Edit" || *block.name == "Write") && block.input &&
           block.input->file_path && !block.input->file_path->empty();
}

// Leaving out empty parts keeps the join from putting two separators in a row.
void appendTrimmed(std::vector<std::string>& parts, std::string_view text) {
    std::string_view trimmed = text::trimWhitespaceAndNewlines(text);
    if (!trimmed.empty()) parts.emplace_back(trimmed);
}

}  // namespace

std::vector<TranscriptLine> parseLines(std::string_view jsonl) {
    std::vector<TranscriptLine> lines;
    TranscriptLineDecoder decoder;
    auto take = [&](std::string_view piece) {
        std::string_view trimmed = text::trimSpacesAndTabs(piece);
        if (trimmed.empty()) return;
        if (auto line = decoder.decode(trimmed)) lines.push_back(std::move(*line));
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < jsonl.size(); ++i) {
        if (jsonl[i] != '\n' || (i > 0 && jsonl[i - 1] == '\r')) continue;
        take(jsonl.substr(start, i - start));
        start = i + 1;
    }
    // Takes the last piece when no line feed follows it; after a final line feed, start equals the
    // size and the piece is empty.
    take(jsonl.substr(start));
    return lines;
}

std::string chunkableText(const std::vector<TranscriptLine>& lines) {
    std::vector<std::string> parts;
    for (const TranscriptLine& line : lines) {
        if (!line.message || !line.message->content) continue;
        const TranscriptContent& content = *line.message->content;
        appendTrimmed(parts, content.plainText());
        for (const TranscriptContentBlock* block : content.toolUseBlocks()) {
            if (isFileEdit(*block)) {
                // Added after the message's text and once per edit, so repeated edits of one file
                // repeat the note.
                parts.push_back("[file touched: " + *block->input->file_path + "]");
            }
        }
    }
    return text::join(parts, kPartSeparator);
}

std::string groundingText(const std::vector<TranscriptLine>& lines) {
    std::vector<std::string> parts;
    for (const TranscriptLine& line : lines) {
        if (!line.message || !line.message->content) continue;
        const TranscriptContent& content = *line.message->content;
        appendTrimmed(parts, content.plainText());
        for (const TranscriptContentBlock* block : content.toolResultBlocks()) {
            if (block->content) appendTrimmed(parts, block->content->plainText());
        }
    }
    return text::join(parts, kPartSeparator);
}

std::vector<EditEvent> editEvents(const std::vector<TranscriptLine>& lines) {
    std::vector<EditEvent> events;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TranscriptLine& line = lines[i];
        if (!line.message || !line.message->content) continue;
        for (const TranscriptContentBlock* block : line.message->content->toolUseBlocks()) {
            if (isFileEdit(*block)) events.push_back(EditEvent{i, *block->input->file_path});
        }
    }
    return events;
}

// The division rounds down: 10 lines give 10 - 3 = 7, so indexes 7, 8 and 9 form the final third.
// With fewer than 3 lines the result is the count itself and no line falls in it.
std::size_t finalThirdStartIndex(std::size_t lineCount) {
    return lineCount - lineCount / 3;
}

std::vector<EditedFile> topEditedFilesInFinalThird(const std::vector<TranscriptLine>& lines,
                                                   int top) {
    std::size_t start = finalThirdStartIndex(lines.size());
    std::map<std::string, std::int64_t> counts;
    for (const EditEvent& event : editEvents(lines)) {
        if (event.lineIndex >= start) ++counts[event.filePath];
    }
    std::vector<EditedFile> ranked;
    ranked.reserve(counts.size());
    for (auto& [path, count] : counts) ranked.push_back(EditedFile{path, count});
    // The paths are unique map keys, so the closing byte comparison leaves no ties and the result
    // does not depend on std::sort, which is not stable.
    std::sort(ranked.begin(), ranked.end(), [](const EditedFile& a, const EditedFile& b) {
        if (a.count != b.count) return a.count > b.count;
        // Canonically equivalent spellings are still different paths; bytes keep them apart.
        if (int order = text::compareStandard(a.path, b.path); order != 0) return order < 0;
        return a.path < b.path;
    });
    // Clamped before the cast: -1 as std::size_t would be huge, and min would then keep every
    // file.
    ranked.resize(std::min(ranked.size(), static_cast<std::size_t>(std::max(top, 0))));
    return ranked;
}

}  // namespace tolvin::TranscriptReader
