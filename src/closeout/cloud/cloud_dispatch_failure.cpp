/*
 * Builds the typed failures of a cloud run and gives each kind its text name. The two refusals
 * made before a launch leave the record empty, while afterLaunch moves the caller's record in, so
 * the factory used decides whether a record is present.
 */
#include "closeout/cloud/cloud_dispatch_failure.h"

#include <utility>

namespace tolvin {

CloudDispatchFailure CloudDispatchFailure::invalidPacket(std::string reason) {
    return CloudDispatchFailure{Kind::invalidPacket, std::move(reason), std::nullopt};
}

CloudDispatchFailure CloudDispatchFailure::explicitActionRequired() {
    return CloudDispatchFailure{Kind::explicitActionRequired, "", std::nullopt};
}

// The kind is stored unchecked, so keeping to the kinds that carry a record is up to the caller.
CloudDispatchFailure CloudDispatchFailure::afterLaunch(Kind kind, std::string text,
                                                       CloudDispatchRecord record) {
    return CloudDispatchFailure{kind, std::move(text), std::move(record)};
}

std::string_view caseName(CloudDispatchFailure::Kind kind) {
    using Kind = CloudDispatchFailure::Kind;
    switch (kind) {
        case Kind::invalidPacket:
            return "invalidPacket";
        case Kind::processError:
            return "processError";
        case Kind::envelopeParseFailure:
            return "envelopeParseFailure";
        case Kind::permissionDenied:
            return "permissionDenied";
        case Kind::cliReportedError:
            return "cliReportedError";
        case Kind::structuredOutputParseFailure:
            return "structuredOutputParseFailure";
        case Kind::explicitActionRequired:
            return "explicitActionRequired";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

}  // namespace tolvin
