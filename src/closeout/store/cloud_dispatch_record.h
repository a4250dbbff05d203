#pragma once

// What one cloud closeout run did, kept in the chat's closeout store. Every run that reached
// the process launcher leaves one, also when it failed.

#include <optional>
#include <string>

#include "base/json/json_doc.h"

namespace tolvin {

namespace closeout_keys::dispatch_record {
inline constexpr const char* kSessionId = "sessionId";
inline constexpr const char* kRequestedModel = "requestedModel";
inline constexpr const char* kTimestamp = "timestamp";
inline constexpr const char* kCwd = "cwd";
inline constexpr const char* kDispatchFailed = "dispatchFailed";
inline constexpr const char* kEndTime = "endTime";
inline constexpr const char* kRawStdout = "rawStdout";
inline constexpr const char* kRawStderr = "rawStderr";
inline constexpr const char* kReconstructed = "reconstructed";
inline constexpr const char* kCounterfactualResumeUsd = "counterfactualResumeUsd";
inline constexpr const char* kChecksPassed = "checksPassed";
}  // namespace closeout_keys::dispatch_record

struct CloudDispatchRecord {
    // The cloud tool's own session id (its transcript, not the chat being closed); absent when
    // no output envelope was decoded.
    std::optional<std::string> sessionId;
    std::string requestedModel;  // the model id asked for
    // Instants are seconds since 1 January 2001 00:00:00 UTC, as the store keeps them.
    double timestamp = 0;  // just before the launch
    std::string cwd;       // the run's working directory, as given
    bool dispatchFailed = false;
    std::optional<double> endTime;  // when the outcome was decided
    std::optional<std::string> rawStdout;
    std::optional<std::string> rawStderr;
    std::optional<bool> reconstructed;
    std::optional<double> counterfactualResumeUsd;  // what resuming the chat would have cost
    // Whether the handoff the run returned passed the automatic checks; absent when nothing was
    // graded (a failed run, or a record written before runs were graded in it).
    std::optional<bool> checksPassed;

    bool operator==(const CloudDispatchRecord&) const = default;
};

// JSON form: absent optional fields are left out. Decoding requires "requestedModel",
// "timestamp", "cwd" and "dispatchFailed"; optional keys may be missing or null; other keys
// are ignored. Throws json::DecodeError.
json::Json toJson(const CloudDispatchRecord& record);
CloudDispatchRecord cloudDispatchRecordFromJson(const json::Json& object);

}  // namespace tolvin
