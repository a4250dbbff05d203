#pragma once

// Finds the transcript a cloud run left and prices it.

#include <string>
#include <variant>

#include "base/files/file_system.h"
#include "closeout/cloud/cost_from_transcript.h"
#include "closeout/store/cloud_dispatch_record.h"

namespace tolvin {

struct LocateAndPriceFailure {
    enum class Kind { invalidSessionId, transcriptMissing, pricingFailed, missingSessionId };
    Kind kind = Kind::missingSessionId;
    std::string sessionId;                                     // invalidSessionId
    std::string path;                                          // transcriptMissing, pricingFailed
    std::optional<CostFromTranscript::PricingFailure> reason;  // pricingFailed
    bool operator==(const LocateAndPriceFailure&) const = default;
};

// The case name with its payload, for callers that record a failure as text.
std::string describe(const LocateAndPriceFailure& failure);

namespace CloudRunPricer {

// Reads the record's sessionId and cwd; stops at the first failing step: no session id, an
// id that is not a safe file name, no file at the located path, then the pricing itself. When
// nothing lies at the path of the cwd as recorded, every project folder of the root is looked
// in for the session's file before the transcript counts as missing (with the located path).
std::variant<CostFromTranscript::PricedRun, LocateAndPriceFailure> priceRun(
    const CloudDispatchRecord& record, const std::string& projectsRoot, const FileSystem& fm);

}  // namespace CloudRunPricer
}  // namespace tolvin
