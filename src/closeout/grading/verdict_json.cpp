/*
 * Converts check results and the verdict that holds them to JSON and back. A verdict becomes
 * nested objects: each check goes through the CheckResult overload of toJson, and the optional
 * grounding result through the converters in Grounding. Reading mirrors this and treats two keys
 * as optional, a check's void flag and the verdict's grounding.
 */
#include "closeout/grading/checks.h"
#include "closeout/grading/grading_keys.h"

namespace tolvin::Checks {
namespace {

namespace result_keys = closeout_keys::check_result;
namespace verdict_keys = closeout_keys::verdict;

}  // namespace

json::Json toJson(const CheckResult& result) {
    json::Json object = json::Json::object();
    object[result_keys::kName] = result.name;
    object[result_keys::kPass] = result.pass;
    object[result_keys::kDetail] = result.detail;
    object[result_keys::kVoid] = result.isVoid;
    return object;
}

CheckResult checkResultFromJson(const json::Json& object) {
    json::expectObject(object, "check result");
    // The braces fill the fields by position, so this order has to match the struct. A missing
    // void flag reads as false, although toJson always writes one.
    return CheckResult{json::requireString(object, result_keys::kName),
                       json::requireBool(object, result_keys::kPass),
                       json::requireString(object, result_keys::kDetail),
                       json::optionalBool(object, result_keys::kVoid).value_or(false)};
}

json::Json toJson(const Verdict& verdict) {
    json::Json object = json::Json::object();
    object[verdict_keys::kC1] = toJson(verdict.c1);
    object[verdict_keys::kC2] = toJson(verdict.c2);
    object[verdict_keys::kC3] = toJson(verdict.c3);
    object[verdict_keys::kC4] = toJson(verdict.c4);
    object[verdict_keys::kOverallPass] = verdict.overallPass;
    object[verdict_keys::kDisclosure] = verdict.disclosure;
    // Written only when present, so an absent grounding result leaves no key, and verdictFromJson
    // then leaves the field absent too.
    if (verdict.grounding) object[verdict_keys::kGrounding] = Grounding::toJson(*verdict.grounding);
    return object;
}

Verdict verdictFromJson(const json::Json& object) {
    json::expectObject(object, "verdict");
    Verdict verdict;
    verdict.c1 = checkResultFromJson(json::requireObject(object, verdict_keys::kC1));
    verdict.c2 = checkResultFromJson(json::requireObject(object, verdict_keys::kC2));
    verdict.c3 = checkResultFromJson(json::requireObject(object, verdict_keys::kC3));
    verdict.c4 = checkResultFromJson(json::requireObject(object, verdict_keys::kC4));
    // Taken as stored and not worked out again from the checks above, so a verdict reads back with
    // the value it was written with.
    verdict.overallPass = json::requireBool(object, verdict_keys::kOverallPass);
    verdict.disclosure = json::requireString(object, verdict_keys::kDisclosure);
    if (const json::Json* grounding = json::optionalObject(object, verdict_keys::kGrounding)) {
        verdict.grounding = Grounding::resultFromJson(*grounding);
    }
    return verdict;
}

}  // namespace tolvin::Checks
