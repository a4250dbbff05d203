// Checks C1 (cited paths exist) and C2 (late edits are named).

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "base/text/text.h"
#include "closeout/grading/checks.h"
#include "closeout/grading/cited_paths.h"
#include "closeout/grading/path_canon.h"
#include "closeout/grading/transcript_reader.h"

namespace tolvin::Checks {
namespace {

// Words one failed citation for the C1 detail. A citation that resolves to nothing as a whole gets
// a fixed explanation; otherwise the tokens that were not found are listed, so missing a.cpp and
// b.cpp end the text with "missing: a.cpp, b.cpp)".
std::string missingReport(const std::string& citation, const CitedPaths::Judgement& judgement) {
    if (judgement.outcome == CitedPaths::Judgement::Outcome::missingWhole) {
        return citation + " (resolves to nothing: empty, '.', './', or a bare directory)";
    }
    std::vector<std::string> tokens;
    for (const CitedPaths::MissingToken& missing : judgement.missingTokens) {
        tokens.push_back(missing.token);
    }
    return citation + " (tokenized fallback missing: " + text::join(tokens, ", ") + ")";
}

// Pairs an edited file with its canonical path. The pointer looks into the caller's vector of
// edited files, which must outlive this and must not be resized meanwhile.
struct QualifyingFile {
    const TranscriptReader::EditedFile* file;
    std::string canonical;
};

}  // namespace

CheckResult c1PathExistence(const CloseoutDocument& document, std::string_view root,
                            const FileSystem& fm) {
    CheckResult result{"C1", false, "", false};
    std::vector<std::string> citations = CitedPaths::collect(document);
    // Naming no path at all is a fail, not a void: pass keeps its initial false.
    if (citations.empty()) {
        result.detail = "no paths named in handoff or doc_updates";
        return result;
    }
    std::int64_t tested = 0;
    std::vector<std::string> reports;
    for (const std::string& citation : citations) {
        CitedPaths::Judgement judgement = CitedPaths::judge(citation, root, fm);
        // The total adds up what each judgement tested, so it need not equal the number of
        // citations.
        tested += judgement.testedPaths;
        if (judgement.outcome != CitedPaths::Judgement::Outcome::present) {
            // The loop goes on after a miss so that the detail names every failing citation; a
            // single one is enough to fail the check.
            reports.push_back(missingReport(citation, judgement));
        }
    }
    if (reports.empty()) {
        result.pass = true;
        result.detail = fmt::format("{} path(s) checked, all exist under root {}", tested, root);
    } else {
        result.detail = "missing: " + text::join(reports, "; ");
    }
    return result;
}

// Ranks the files edited in the final third, keeps those that canonicalize against the root, and
// counts how many of them the handoff names. The outcome is void without edits, a fail when no
// edited file canonicalizes, and otherwise a comparison with the threshold.
CheckResult c2Coverage(const CloseoutDocument& document,
                       const std::vector<TranscriptLine>& transcriptLines, std::string_view root,
                       std::optional<std::int64_t> threshold, int top, const FileSystem& fm) {
    CheckResult result{"C2", false, "", false};
    std::vector<TranscriptReader::EditedFile> edited =
        TranscriptReader::topEditedFilesInFinalThird(transcriptLines, top);
    if (edited.empty()) {
        // pass stays false on a void result, so a reader of the result has to look at isVoid
        // first, as overallPass does.
        result.isVoid = true;
        result.detail =
            "void: no edited files found in final third of transcript (R3: excluded from "
            "pass-rate denominators, never a free pass or a fail)";
        return result;
    }

    std::vector<QualifyingFile> qualifying;
    for (const TranscriptReader::EditedFile& file : edited) {
        // A file that does not canonicalize drops out here and so also lowers the default
        // threshold below.
        if (auto canonical = PathCanon::canonicalize(file.path, root, fm)) {
            qualifying.push_back(QualifyingFile{&file, std::move(*canonical)});
        }
    }
    // Edits were found but none could be placed under the root, which counts as a fail and not as
    // void.
    if (qualifying.empty()) {
        result.detail = fmt::format("top edited files did not canonicalize against root {}", root);
        return result;
    }

    auto q = static_cast<std::int64_t>(qualifying.size());
    // By default two qualifying files require 2 and five require 3. A threshold from the caller is
    // used as given and is not capped at q.
    std::int64_t required = threshold.value_or(std::min<std::int64_t>(3, q));
    std::set<std::string> named = PathCanon::canonicalTokenSet(document.handoff, root, fm);
    std::vector<std::string> shown;
    std::vector<std::string> namedPaths;
    for (const QualifyingFile& entry : qualifying) {
        shown.push_back(fmt::format("{}({})", entry.file->path, entry.file->count));
        // Both sides are canonical, so a file matches even when the handoff spells its path
        // differently; the detail shows the path as the transcript has it.
        if (named.contains(entry.canonical)) namedPaths.push_back(entry.file->path);
    }
    auto namedCount = static_cast<std::int64_t>(namedPaths.size());
    // With five qualifying files, two of them named and no threshold given, 2 >= 3 is false and
    // the detail reads "2/3 threshold".
    result.pass = namedCount >= required;
    result.detail = fmt::format(
        "top {} by edit count: {}; named in handoff: {}; {}/{} threshold (min(3, qualifying={}))",
        q, text::join(shown, ", "),
        namedPaths.empty() ? std::string("none") : text::join(namedPaths, ", "), namedCount,
        required, q);
    return result;
}

}  // namespace tolvin::Checks
