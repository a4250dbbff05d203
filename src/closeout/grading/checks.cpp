/*
 * Runs the four checks and the grounding evaluation over one document, then reduces the checks to
 * a single pass or fail.
 */
#include "closeout/grading/checks.h"

namespace tolvin::Checks {

bool overallPass(const std::vector<CheckResult>& results) {
    bool graded = false;
    for (const CheckResult& result : results) {
        // A void result is skipped without setting graded, so a list of nothing but voids, or an
        // empty one, ends as false.
        if (result.isVoid) continue;
        if (!result.pass) return false;
        graded = true;
    }
    return graded;
}

Verdict grade(const CloseoutDocument& document, std::string_view root,
              const std::vector<TranscriptLine>& transcriptLines,
              std::optional<std::int64_t> c2Threshold, const FileSystem& fm) {
    Verdict verdict;
    verdict.c1 = c1PathExistence(document, root, fm);
    verdict.c2 = c2Coverage(document, transcriptLines, root, c2Threshold, kC2Top, fm);
    verdict.c3 = c3Schema(document, root, fm);
    verdict.c4 = c4Bounds(document, kC4MinWords, kC4MaxWords, kC4MinDistinctRatio);
    verdict.grounding = Grounding::evaluate(document, root, transcriptLines, fm);
    // A void C2 does not block a pass: C1, C3 and C4 then decide alone.
    verdict.overallPass = overallPass({verdict.c1, verdict.c2, verdict.c3, verdict.c4});
    return verdict;
}

}  // namespace tolvin::Checks
