#pragma once

// The kind of a failed on-device model step, shared by every failure record of the closeout
// (chunk, reduce and generation failures).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json_doc.h"

namespace tolvin {

enum class CloseoutFailureKind { refusal, exceededContextWindowSizeAtFloor, other };

// The JSON value of a kind, and the kind of a JSON value (nothing for any other text).
std::string_view toString(CloseoutFailureKind kind);
std::optional<CloseoutFailureKind> failureKindFromString(std::string_view value);

// The kind under `key` of a JSON object; any other text throws json::DecodeError.
CloseoutFailureKind requireFailureKind(const json::Json& object, const char* key);

// How a failure's reason is classified everywhere: exactly "refusal" is a refusal, a reason
// beginning with "exceededContextWindowSize" is a floor failure, anything else is other.
CloseoutFailureKind failureKind(std::string_view reason);

// The reason of a piece still too large at the halving floor.
std::string floorFailureReason(std::size_t wordCount);

// The reason of a model request that got no answer in time: "timed out: " and what the runner
// says of it. Failure records keep the reason, so whoever words one can say it timed out.
std::string timedOutReason(std::string_view detail);
bool isTimedOutReason(std::string_view reason);

// The reason of an answer the model server stopped for its length before the model's context
// was full (a server capping every answer): "cut short: " and what the runner says of it. It is
// no context problem, and is retried as any failed request is.
std::string cutShortReason(std::string_view detail);
bool isCutShortReason(std::string_view reason);

}  // namespace tolvin
