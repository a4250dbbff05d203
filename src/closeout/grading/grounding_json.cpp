/*
 * Converts grounding results and their citation verdicts to JSON objects and back. Both directions
 * use the same key constants, so what one writes the other can find. The Result overload of toJson
 * calls the CitationVerdict overload for each citation, and resultFromJson mirrors that with
 * citationVerdictFromJson. The readers return plain values with no slot for failure, so rejecting
 * malformed input rests with the json:: helpers they call.
 */
#include "closeout/grading/grading_keys.h"
#include "closeout/grading/grounding.h"

namespace tolvin::Grounding {
namespace {

namespace verdict_keys = closeout_keys::citation_verdict;
namespace result_keys = closeout_keys::grounding_result;

}  // namespace

json::Json toJson(const CitationVerdict& verdict) {
    json::Json object = json::Json::object();
    object[verdict_keys::kCitation] = verdict.citation;
    // An absent canonical leaves the key out instead of writing null; the reader takes it as
    // optional to match.
    if (verdict.canonical) object[verdict_keys::kCanonical] = *verdict.canonical;
    object[verdict_keys::kGrounded] = verdict.grounded;
    return object;
}

CitationVerdict citationVerdictFromJson(const json::Json& object) {
    json::expectObject(object, result_keys::kCitations);
    return CitationVerdict{json::requireString(object, verdict_keys::kCitation),
                           json::optionalString(object, verdict_keys::kCanonical),
                           json::requireBool(object, verdict_keys::kGrounded)};
}

json::Json toJson(const Result& result) {
    // Starting from an explicit array writes an empty list as [], which resultFromJson needs
    // because it requires an array under this key.
    json::Json citations = json::Json::array();
    for (const CitationVerdict& verdict : result.citations) citations.push_back(toJson(verdict));
    json::Json object = json::Json::object();
    object[result_keys::kName] = result.name;
    object[result_keys::kCitations] = std::move(citations);
    object[result_keys::kUnverifiable] = result.unverifiable;
    object[result_keys::kPass] = result.pass;
    object[result_keys::kVoid] = result.isVoid;
    object[result_keys::kDetail] = result.detail;
    return object;
}

Result resultFromJson(const json::Json& object) {
    json::expectObject(object, "grounding result");
    Result result;
    result.name = json::requireString(object, result_keys::kName);
    for (const json::Json& element : json::requireArray(object, result_keys::kCitations)) {
        result.citations.push_back(citationVerdictFromJson(element));
    }
    for (const json::Json& element : json::requireArray(object, result_keys::kUnverifiable)) {
        result.unverifiable.push_back(json::asString(element, result_keys::kUnverifiable));
    }
    result.pass = json::requireBool(object, result_keys::kPass);
    // Required here, unlike the void flag of a check result, which reads as false when missing.
    result.isVoid = json::requireBool(object, result_keys::kVoid);
    result.detail = json::requireString(object, result_keys::kDetail);
    return result;
}

}  // namespace tolvin::Grounding
