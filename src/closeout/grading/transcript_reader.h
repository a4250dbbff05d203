#pragma once

// Reading a chat for its closeout: the lines that decode, the text the on-device model
// summarises, the text the grounding check searches, and the files edited late in the chat.
// Pure functions; none fails.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "closeout/grading/transcript_line.h"

namespace tolvin {

struct EditEvent {
    std::size_t lineIndex = 0;  // index in the parsed list, from 0
    std::string filePath;       // as the tool input wrote it
    bool operator==(const EditEvent&) const = default;
};

namespace TranscriptReader {

struct EditedFile {
    std::string path;
    std::int64_t count = 0;
    bool operator==(const EditedFile&) const = default;
};

// One line per piece of text between line feeds that decodes, in order. A line feed right
// after a carriage return does not end a piece (the pair is one character); pieces are trimmed
// of spaces and tabs, and blank or undecodable pieces are skipped.
std::vector<TranscriptLine> parseLines(std::string_view jsonl);

// Every message's text, plus "[file touched: <path>]" for each Edit or Write tool use, as parts
// joined with a blank line.
std::string chunkableText(const std::vector<TranscriptLine>& lines);

// Every message's text plus every tool result's text, as parts joined with a blank line.
std::string groundingText(const std::vector<TranscriptLine>& lines);

// Each Edit or Write tool use with a non-empty file path, in line order, then block order.
std::vector<EditEvent> editEvents(const std::vector<TranscriptLine>& lines);

// Where the final third of n lines begins: n - n / 3.
std::size_t finalThirdStartIndex(std::size_t lineCount);

// The files edited in the final third, counted per path as written, most edits first, ties in
// the standard text order; at most `top` of them (a negative top gives none).
std::vector<EditedFile> topEditedFilesInFinalThird(const std::vector<TranscriptLine>& lines,
                                                   int top);

}  // namespace TranscriptReader
}  // namespace tolvin
