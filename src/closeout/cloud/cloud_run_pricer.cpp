#include "closeout/cloud/cloud_run_pricer.h"

#include <filesystem>
#include <system_error>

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
            return "pricingFailed(" + debugQuoted(failure.path) + ", " +
                   (failure.reason ? CostFromTranscript::describe(*failure.reason) : "") + ")";
        case Failure::Kind::missingSessionId:
            return "missingSessionId";
    }
    return "";
}

namespace CloudRunPricer {
namespace {

std::optional<std::string> physicalPath(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    return resolved.string();
}

}  // namespace

std::variant<CostFromTranscript::PricedRun, LocateAndPriceFailure> priceRun(
    const CloudDispatchRecord& record, const std::string& projectsRoot, const FileSystem& fm) {
    if (!record.sessionId) return Failure{Failure::Kind::missingSessionId, "", "", std::nullopt};
    auto located = TranscriptLocator::transcriptPath(record.cwd, *record.sessionId, projectsRoot);
    if (std::holds_alternative<TranscriptLocator::InvalidSessionId>(located)) {
        return Failure{Failure::Kind::invalidSessionId, *record.sessionId, "", std::nullopt};
    }
    std::string path = std::get<std::string>(located);
    if (!CitedPaths::existsAt(fm, path)) {
        // The record keeps the working directory as it was given ("/w/repo/", "/w/./repo", a
        // link), but the tool names its folder after the directory it actually ran in.
        std::optional<std::string> physical = physicalPath(record.cwd);
        std::string alternative;
        if (physical && *physical != record.cwd) {
            alternative = std::get<std::string>(
                TranscriptLocator::transcriptPath(*physical, *record.sessionId, projectsRoot));
        }
        if (alternative.empty() || alternative == path || !CitedPaths::existsAt(fm, alternative)) {
            return Failure{Failure::Kind::transcriptMissing, "", path, std::nullopt};
        }
        path = std::move(alternative);
    }
    auto priced = CostFromTranscript::compute(path, fm);
    if (auto* failure = std::get_if<CostFromTranscript::PricingFailure>(&priced)) {
        return Failure{Failure::Kind::pricingFailed, "", path, *failure};
    }
    return std::get<CostFromTranscript::PricedRun>(std::move(priced));
}

}  // namespace CloudRunPricer
}  // namespace tolvin
