/*
 * Grades the citations that are missing on disk against the chat transcript. evaluate gets them
 * from failingCitations, sets aside those it cannot grade, and looks for the rest in the
 * transcript text and among the paths of successful tool calls. Either kind of evidence grounds a
 * citation. With nothing to grade it returns early with a void result, before the transcript is
 * read.
 */
#include "closeout/grading/grounding.h"

#include <fmt/format.h>

#include <map>

#include "base/text/text.h"
#include "closeout/grading/cited_paths.h"
#include "closeout/grading/path_canon.h"
#include "closeout/grading/transcript_reader.h"

namespace tolvin::Grounding {
namespace {

bool hasLetterOrDigit(std::string_view text) {
    bool found = false;
    // The callback cannot stop the walk, so the flag merely skips the test for later clusters.
    // Text such as "--" yields false.
    text::forEachGrapheme(text, [&](std::string_view cluster) {
        if (!found && text::isLetterOrNumber(text::firstCodePoint(cluster))) found = true;
    });
    return found;
}

// Offsets are in bytes. An "e" followed by a combining accent is one grapheme, so a match ending
// between the two is refused.
bool boundedOccurrence(std::string_view text, std::size_t begin, std::size_t end) {
    if (!text::isGraphemeBoundary(text, begin) || !text::isGraphemeBoundary(text, end)) {
        return false;
    }
    std::string_view before = text::graphemeBefore(text, begin);
    std::string_view after = text::graphemeAfter(text, end);
    // An empty neighbour means the match touches the start or end of the text, which counts as a
    // boundary.
    return (before.empty() || !PathCanon::isPathCharacter(before)) &&
           (after.empty() || !PathCanon::isPathCharacter(after));
}

// With three verdicts, one of them ungrounded, the text begins "1/3"; unverifiable citations are
// listed after it and stay out of both numbers.
std::string detailOf(const std::vector<CitationVerdict>& verdicts,
                     const std::vector<std::string>& unverifiable) {
    std::vector<std::string> ungrounded;
    for (const CitationVerdict& verdict : verdicts) {
        if (!verdict.grounded) ungrounded.push_back(verdict.citation);
    }
    std::string detail =
        ungrounded.empty()
            ? fmt::format("{} missing citation(s), all grounded in transcript content",
                          verdicts.size())
            : fmt::format("{}/{} missing citation(s) UNGROUNDED (fabrication candidate): {}",
                          ungrounded.size(), verdicts.size(), text::join(ungrounded, "; "));
    if (!unverifiable.empty()) {
        detail += fmt::format("; {} unverifiable citation(s) excluded from the rate: {}",
                              unverifiable.size(), text::join(unverifiable, "; "));
    }
    return detail;
}

}  // namespace

std::vector<FailingCitation> failingCitations(const CloseoutDocument& document,
                                              std::string_view root, const FileSystem& fm) {
    using Outcome = CitedPaths::Judgement::Outcome;
    std::vector<FailingCitation> failing;
    // Citations that are present add nothing, while a line with two missing tokens adds two
    // entries. Duplicates are kept, so a path cited both in the section and in an update is graded
    // twice.
    for (const std::string& citation : CitedPaths::collect(document)) {
        CitedPaths::Judgement judgement = CitedPaths::judge(citation, root, fm);
        if (judgement.outcome == Outcome::missingWhole) {
            failing.push_back(FailingCitation{citation, judgement.canonical});
        } else if (judgement.outcome == Outcome::missingTokens) {
            for (CitedPaths::MissingToken& missing : judgement.missingTokens) {
                failing.push_back(
                    FailingCitation{std::move(missing.token), std::move(missing.canonical)});
            }
        }
    }
    return failing;
}

std::set<std::string> machineCorroboratedPaths(const std::vector<TranscriptLine>& lines,
                                               std::string_view root, const FileSystem& fm) {
    // Calls and results are gathered separately over the whole transcript and joined by id
    // afterwards, because a result can sit on a different line from its call. If an id repeats,
    // the last entry wins.
    std::map<std::string, std::string> pathByToolUse;
    std::map<std::string, bool> errorByToolUse;
    for (const TranscriptLine& line : lines) {
        if (!line.message || !line.message->content) continue;
        const TranscriptContent& content = *line.message->content;
        for (const TranscriptContentBlock* use : content.toolUseBlocks()) {
            if (use->id && use->input && use->input->file_path && !use->input->file_path->empty()) {
                pathByToolUse[*use->id] = *use->input->file_path;
            }
        }
        for (const TranscriptContentBlock* result : content.toolResultBlocks()) {
            if (result->tool_use_id) {
                // A result without an error flag counts as a success.
                errorByToolUse[*result->tool_use_id] = result->is_error.value_or(false);
            }
        }
    }
    std::set<std::string> corroborated;
    for (const auto& [id, path] : pathByToolUse) {
        auto error = errorByToolUse.find(id);
        // A call with no recorded result proves nothing, so it is skipped just like a failed one.
        if (error == errorByToolUse.end() || error->second) continue;
        // Resolved against the same root as the citations, so that the two canonical forms can be
        // compared as strings.
        if (auto canonical = PathCanon::canonicalize(path, root, fm)) {
            corroborated.insert(std::move(*canonical));
        }
    }
    return corroborated;
}

bool anchoredContains(std::string_view text, std::string_view needle) {
    if (needle.empty() || text.empty()) return false;
    // After a refused match the search moves on by one byte, so overlapping matches are tried too.
    // For "a.c" in "xa.c a.c", the match at 1 fails because of the "x", and the one at 5 succeeds.
    for (std::size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + 1)) {
        if (boundedOccurrence(text, at, at + needle.size())) return true;
    }
    return false;
}

Result evaluate(const CloseoutDocument& document, std::string_view root,
                const std::vector<TranscriptLine>& transcriptLines, const FileSystem& fm) {
    Result result;
    std::vector<FailingCitation> failing = failingCitations(document, root, fm);
    if (failing.empty()) {
        // Pass keeps its default of false here, so callers must check isVoid to tell this from a
        // failed grading.
        result.isVoid = true;
        result.detail = "void: C1 found no missing citations, nothing to ground";
        return result;
    }

    std::vector<FailingCitation> gradeable;
    for (FailingCitation& citation : failing) {
        // Without a canonical path there is nothing to compare, and a citation made only of
        // punctuation could match by chance.
        if (!citation.canonical || !hasLetterOrDigit(citation.raw)) {
            result.unverifiable.push_back(std::move(citation.raw));
        } else {
            gradeable.push_back(std::move(citation));
        }
    }
    if (gradeable.empty()) {
        result.isVoid = true;
        result.detail = fmt::format(
            "void: every missing citation ({}) was unverifiable, nothing gradeable to ground: {}",
            result.unverifiable.size(), text::join(result.unverifiable, "; "));
        return result;
    }

    std::string searchText = TranscriptReader::groundingText(transcriptLines);
    std::set<std::string> corroborated = machineCorroboratedPaths(transcriptLines, root, fm);
    for (FailingCitation& citation : gradeable) {
        const std::string& canonical = *citation.canonical;
        // The raw form is searched only when it holds a slash: a bare word such as "notes" may
        // turn up in ordinary prose, so it has to be found by its canonical path or a tool call.
        bool grounded = (!canonical.empty() && anchoredContains(searchText, canonical)) ||
                        (citation.raw.find('/') != std::string::npos &&
                         anchoredContains(searchText, citation.raw)) ||
                        corroborated.contains(canonical);
        // The canonical reference points into the citation being moved from here, so it must not
        // be used after this statement.
        result.citations.push_back(
            CitationVerdict{std::move(citation.raw), std::move(citation.canonical), grounded});
    }
    // At least one verdict exists at this point, so true is never the result of an empty list. One
    // ungrounded citation turns it false; unverifiable ones have no effect.
    result.pass = true;
    for (const CitationVerdict& verdict : result.citations) {
        result.pass = result.pass && verdict.grounded;
    }
    result.detail = detailOf(result.citations, result.unverifiable);
    return result;
}

}  // namespace tolvin::Grounding
