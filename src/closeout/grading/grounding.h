#pragma once

// The grounding check: of the citations check C1 finds missing on disk, which ones the chat
// itself bears out (a successful tool call on the path, or the path in the chat's text at path
// boundaries) and which are fabrication candidates. It informs the verdict and never decides
// its pass.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_system.h"
#include "base/json/json_doc.h"
#include "closeout/grading/closeout_document.h"
#include "closeout/grading/transcript_line.h"

namespace tolvin::Grounding {

inline constexpr const char* kName = "GROUNDING";

struct CitationVerdict {
    std::string citation;  // as cited: a whole line, an update path or a token
    std::optional<std::string> canonical;
    bool grounded = false;
    bool operator==(const CitationVerdict&) const = default;
};

struct Result {
    std::string name = kName;
    std::vector<CitationVerdict> citations;  // one per gradeable missing citation, in order
    std::vector<std::string> unverifiable;   // missing citations that cannot be graded
    bool pass = false;                       // always false when void
    bool isVoid = false;                     // nothing to grade
    std::string detail;
    bool operator==(const Result&) const = default;
};

struct FailingCitation {
    std::string raw;
    std::optional<std::string> canonical;
    bool operator==(const FailingCitation&) const = default;
};

Result evaluate(const CloseoutDocument& document, std::string_view root,
                const std::vector<TranscriptLine>& transcriptLines, const FileSystem& fm);

// The citations C1 finds missing: a whole citation without path tokens, else each missing token.
std::vector<FailingCitation> failingCitations(const CloseoutDocument& document,
                                              std::string_view root, const FileSystem& fm);

// Canonical paths that a tool call of the chat named in its input's "file_path" and whose
// result did not report an error.
std::set<std::string> machineCorroboratedPaths(const std::vector<TranscriptLine>& lines,
                                               std::string_view root, const FileSystem& fm);

// Whether the needle occurs in the text (exactly, case-sensitively) with no path character
// (letter, number, "_", "-", ".", "/") directly on either side and without splitting a
// character.
bool anchoredContains(std::string_view text, std::string_view needle);

// JSON form; decoding requires every key but "canonical" and throws json::DecodeError.
json::Json toJson(const CitationVerdict& verdict);
CitationVerdict citationVerdictFromJson(const json::Json& object);
json::Json toJson(const Result& result);
Result resultFromJson(const json::Json& object);

}  // namespace tolvin::Grounding
