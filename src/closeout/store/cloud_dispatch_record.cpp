/*
 * Maps the record of one cloud closeout run to a JSON object and back, field by field under shared
 * key constants. The two functions mirror each other: a field added to only one of them is lost on
 * a round trip.
 */
#include "closeout/store/cloud_dispatch_record.h"

namespace tolvin {
namespace {

namespace keys = closeout_keys::dispatch_record;

using json::putIfPresent;

}  // namespace

json::Json toJson(const CloudDispatchRecord& record) {
    json::Json object = json::Json::object();
    // Presence decides here, not the value: a checksPassed of false is written, while an unset one
    // leaves no key, which keeps "failed the checks" apart from "not graded".
    putIfPresent(object, keys::kSessionId, record.sessionId);
    object[keys::kRequestedModel] = record.requestedModel;
    // Instants go out as the plain seconds the record holds, with no change of epoch.
    object[keys::kTimestamp] = record.timestamp;
    object[keys::kCwd] = record.cwd;
    object[keys::kDispatchFailed] = record.dispatchFailed;
    putIfPresent(object, keys::kEndTime, record.endTime);
    putIfPresent(object, keys::kRawStdout, record.rawStdout);
    putIfPresent(object, keys::kRawStderr, record.rawStderr);
    putIfPresent(object, keys::kReconstructed, record.reconstructed);
    putIfPresent(object, keys::kCounterfactualResumeUsd, record.counterfactualResumeUsd);
    putIfPresent(object, keys::kChecksPassed, record.checksPassed);
    return object;
}

CloudDispatchRecord cloudDispatchRecordFromJson(const json::Json& object) {
    json::expectObject(object, "dispatch record");
    // Filled locally and returned only at the end, so a field that fails to decode leaves the
    // caller no half-read record.
    CloudDispatchRecord record;
    record.sessionId = json::optionalString(object, keys::kSessionId);
    record.requestedModel = json::requireString(object, keys::kRequestedModel);
    record.timestamp = json::requireDouble(object, keys::kTimestamp);
    record.cwd = json::requireString(object, keys::kCwd);
    record.dispatchFailed = json::requireBool(object, keys::kDispatchFailed);
    record.endTime = json::optionalDouble(object, keys::kEndTime);
    record.rawStdout = json::optionalString(object, keys::kRawStdout);
    record.rawStderr = json::optionalString(object, keys::kRawStderr);
    record.reconstructed = json::optionalBool(object, keys::kReconstructed);
    record.counterfactualResumeUsd = json::optionalDouble(object, keys::kCounterfactualResumeUsd);
    record.checksPassed = json::optionalBool(object, keys::kChecksPassed);
    return record;
}

}  // namespace tolvin
