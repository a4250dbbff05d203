#pragma once

// How a cloud run ended: the model's structured output with the run's record, or a typed
// failure. Every failure after the launch carries the run's record.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "closeout/cloud/cloud_model.h"
#include "closeout/grading/closeout_document.h"
#include "closeout/store/cloud_dispatch_record.h"

namespace tolvin {

struct CloudDispatchFailure {
    enum class Kind {
        invalidPacket,                 // text: the reason; nothing was launched
        processError,                  // text: the detail; the launch threw or the exit was not 0
        envelopeParseFailure,          // text: the raw standard output
        permissionDenied,              // text: the detail
        cliReportedError,              // text: the detail
        structuredOutputParseFailure,  // text: the raw result (or standard output)
        explicitActionRequired,        // no text; nothing was validated or launched
    };

    Kind kind = Kind::explicitActionRequired;
    std::string text;
    std::optional<CloudDispatchRecord> record;

    static CloudDispatchFailure invalidPacket(std::string reason);
    static CloudDispatchFailure explicitActionRequired();
    // One of the five kinds that carry a record.
    static CloudDispatchFailure afterLaunch(Kind kind, std::string text,
                                            CloudDispatchRecord record);

    // The run's record; absent for invalidPacket and explicitActionRequired.
    const std::optional<CloudDispatchRecord>& dispatchRecord() const { return record; }

    bool operator==(const CloudDispatchFailure&) const = default;
};

// "invalidPacket", "processError", ...
std::string_view caseName(CloudDispatchFailure::Kind kind);

struct CloudDispatchResult {
    ModelFacingOutput output;
    CloudModel model = CloudModel::haiku;
    std::string sessionId;  // the tool's own session id from its envelope
    CloudDispatchRecord dispatchRecord;
    bool operator==(const CloudDispatchResult&) const = default;
};

using CloudDispatchOutcome = std::variant<CloudDispatchResult, CloudDispatchFailure>;

}  // namespace tolvin
