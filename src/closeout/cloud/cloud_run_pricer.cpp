/*
 * Prices a run from the transcript the tool left behind. priceRun derives the expected path from
 * the record's working directory and session id, searches the other project folders if nothing is
 * there, and passes the file to CostFromTranscript. A step that fails ends the work with a
 * LocateAndPriceFailure that fills only the fields its kind needs, and describe turns those into
 * text.
 */
#include "closeout/cloud/cloud_run_pricer.h"

#include "closeout/cloud/diagnostic_text.h"
#include "closeout/cloud/transcript_locator.h"
#include "closeout/grading/cited_paths.h"

namespace tolvin {

using Failure = LocateAndPriceFailure;

std::string describe(const LocateAndPriceFailure& failure) {
    using DiagnosticText::debugQuoted;
    switch (failure.kind) {
        case Failure::Kind::invalidSessionId:
            return "invalidSessionId(" + debugQuoted(failure.sessionId) + ")";
        case Failure::Kind::transcriptMissing:
            return "transcriptMissing(" + debugQuoted(failure.path) + ")";
        case Failure::Kind::pricingFailed:
            // The reason is optional; without one the part after the comma stays empty. priceRun
            // always sets it for this kind.
            return "pricingFailed(" + debugQuoted(failure.path) + ", " +
                   (failure.reason ? CostFromTranscript::describe(*failure.reason) : "") + ")";
        case Failure::Kind::missingSessionId:
            return "missingSessionId";
    }
    return "";
}

namespace CloudRunPricer {

std::variant<CostFromTranscript::PricedRun, LocateAndPriceFailure> priceRun(
    const CloudDispatchRecord& record, const std::string& projectsRoot, const FileSystem& fm) {
    if (!record.sessionId) return Failure{Failure::Kind::missingSessionId, "", "", std::nullopt};
    auto located = TranscriptLocator::transcriptPath(record.cwd, *record.sessionId, projectsRoot);
    // Returning here also keeps a refused session id from reaching the search below.
    if (std::holds_alternative<TranscriptLocator::InvalidSessionId>(located)) {
        return Failure{Failure::Kind::invalidSessionId, *record.sessionId, "", std::nullopt};
    }
    std::string path = std::get<std::string>(located);
    if (!CitedPaths::existsAt(fm, path)) {
        // The tool names the folder after the directory it actually ran in (links resolved,
        // "." and a trailing "/" gone) and shortens very long names its own way, while the
        // record keeps the working directory as it was given.
        std::optional<std::string> found =
            TranscriptLocator::findInAnyProject(*record.sessionId, projectsRoot, fm);
        // Reports the path derived from the record, since the search produced none to name.
        if (!found) return Failure{Failure::Kind::transcriptMissing, "", path, std::nullopt};
        path = std::move(*found);
    }
    // From here on path may be the one found by the search, and a pricing failure names that file.
    auto priced = CostFromTranscript::compute(path, fm);
    if (auto* failure = std::get_if<CostFromTranscript::PricingFailure>(&priced)) {
        return Failure{Failure::Kind::pricingFailed, "", path, *failure};
    }
    return std::get<CostFromTranscript::PricedRun>(std::move(priced));
}

}  // namespace CloudRunPricer
}  // namespace tolvin
