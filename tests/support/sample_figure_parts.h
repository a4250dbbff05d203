#pragma once

// The parts of figures read from one transcript of one turn under `root`, as a pass would make
// them, for tests that keep or write parts.

#include <string>

#include "meter/parts/transcript_part.h"

namespace tolvin::testing {

inline FigureParts sampleFigureParts(const std::string& root) {
    TranscriptPart part;
    part.path = root + "/p/s.jsonl";
    part.chat = root + "/p" + '\0' + "s";
    part.folders = {{5, 6}, {5, 2}};
    part.turns = {{7, 0.25, 1786269600}};
    return {root, {5, 2}, {part}};
}

}  // namespace tolvin::testing
