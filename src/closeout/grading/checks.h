#pragma once

// The four mechanical checks every closeout handoff is graded by, and the verdict that carries
// them with the grounding result. They are floors on shape and recall, not a judgement of
// quality. C1 reads the file system (existence only) through the seam; C2 and C3 use the seam
// only for the home folder of "~/" citations; C4 reads text alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_system.h"
#include "base/json/json_doc.h"
#include "closeout/grading/closeout_document.h"
#include "closeout/grading/grounding.h"
#include "closeout/grading/transcript_line.h"

namespace tolvin::Checks {

inline constexpr const char* necessaryNotSufficientDisclosure =
    "pass rates are floors on shape and recall, necessary not sufficient; qualitative sampling "
    "is X4's job";

struct CheckResult {
    std::string name;  // "C1" to "C4"
    bool pass = false;
    std::string detail;
    // Nothing to grade: neither a pass nor a fail, left out of the overall pass. Only C2 sets it.
    bool isVoid = false;
    bool operator==(const CheckResult&) const = default;
};

struct Verdict {
    CheckResult c1;
    CheckResult c2;
    CheckResult c3;
    CheckResult c4;
    bool overallPass = false;  // over C1 to C4; grounding never enters it
    std::string disclosure = necessaryNotSufficientDisclosure;
    std::optional<Grounding::Result> grounding;
    bool operator==(const Verdict&) const = default;
};

// What grading uses: C2 with the top 5 files, C4 with 200 to 2,000 words and a ratio floor.
inline constexpr int kC2Top = 5;
inline constexpr std::int64_t kC4MinWords = 200;
inline constexpr std::int64_t kC4MaxWords = 2000;
inline constexpr double kC4MinDistinctRatio = 0.3;
inline constexpr std::size_t kC3SectionFloorWords = 25;

// Every FILES TOUCHED line and documentation-update path exists under the root.
CheckResult c1PathExistence(const CloseoutDocument& document, std::string_view root,
                            const FileSystem& fm);

// The handoff names enough of the files edited most in the final third of the transcript;
// void when that third edits nothing. Without a threshold, min(3, qualifying files) must be
// named.
CheckResult c2Coverage(const CloseoutDocument& document,
                       const std::vector<TranscriptLine>& transcriptLines, std::string_view root,
                       std::optional<std::int64_t> threshold, int top, const FileSystem& fm);

// STATE, DECISIONS and NEXT hold at least 25 words each, and FILES TOUCHED has a line that
// resolves to a path.
CheckResult c3Schema(const CloseoutDocument& document, std::string_view root, const FileSystem& fm);

// The handoff's word count lies in [min, max] and its distinct-word ratio reaches the floor.
CheckResult c4Bounds(const CloseoutDocument& document, std::int64_t min, std::int64_t max,
                     double minDistinctRatio);

// Distinct letter runs over all letter runs of the lower-cased text (canonically equivalent
// runs are one word); 0.0 without any run.
double distinctWordRatio(std::string_view text);

// False when every result is void (or there is none); else whether every non-void one passes.
bool overallPass(const std::vector<CheckResult>& results);

// C1, C2 (the given threshold, top 5), C3, C4 (200, 2,000, 0.3), then grounding.
Verdict grade(const CloseoutDocument& document, std::string_view root,
              const std::vector<TranscriptLine>& transcriptLines,
              std::optional<std::int64_t> c2Threshold, const FileSystem& fm);

// JSON form. Decoding requires every key but "grounding" (and a check result's "void") and
// throws json::DecodeError.
json::Json toJson(const CheckResult& result);
CheckResult checkResultFromJson(const json::Json& object);
json::Json toJson(const Verdict& verdict);
Verdict verdictFromJson(const json::Json& object);

}  // namespace tolvin::Checks
