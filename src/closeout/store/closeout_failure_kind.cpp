#include "closeout/store/closeout_failure_kind.h"

#include <string>

namespace tolvin {
namespace {

constexpr std::string_view kRefusal = "refusal";
constexpr std::string_view kFloor = "exceededContextWindowSizeAtFloor";
constexpr std::string_view kOther = "other";
constexpr std::string_view kFloorReasonPrefix = "exceededContextWindowSize";

}  // namespace

std::string_view toString(CloseoutFailureKind kind) {
    switch (kind) {
        case CloseoutFailureKind::refusal:
            return kRefusal;
        case CloseoutFailureKind::exceededContextWindowSizeAtFloor:
            return kFloor;
        case CloseoutFailureKind::other:
            break;
    }
    return kOther;
}

std::optional<CloseoutFailureKind> failureKindFromString(std::string_view value) {
    if (value == kRefusal) return CloseoutFailureKind::refusal;
    if (value == kFloor) return CloseoutFailureKind::exceededContextWindowSizeAtFloor;
    if (value == kOther) return CloseoutFailureKind::other;
    return std::nullopt;
}

CloseoutFailureKind requireFailureKind(const json::Json& object, const char* key) {
    std::optional<CloseoutFailureKind> kind =
        failureKindFromString(json::requireString(object, key));
    if (!kind) throw json::DecodeError("\"" + std::string(key) + "\" is not a failure kind");
    return *kind;
}

CloseoutFailureKind failureKind(std::string_view reason) {
    if (reason == kRefusal) return CloseoutFailureKind::refusal;
    if (reason.starts_with(kFloorReasonPrefix)) {
        return CloseoutFailureKind::exceededContextWindowSizeAtFloor;
    }
    return CloseoutFailureKind::other;
}

std::string floorFailureReason(std::size_t wordCount) {
    return "exceededContextWindowSize at floor (" + std::to_string(wordCount) + " words)";
}

namespace {
constexpr std::string_view kTimedOutPrefix = "timed out: ";
constexpr std::string_view kCutShortPrefix = "cut short: ";
}  // namespace

std::string timedOutReason(std::string_view detail) {
    return std::string(kTimedOutPrefix) + std::string(detail);
}

bool isTimedOutReason(std::string_view reason) {
    return reason.starts_with(kTimedOutPrefix);
}

std::string cutShortReason(std::string_view detail) {
    return std::string(kCutShortPrefix) + std::string(detail);
}

bool isCutShortReason(std::string_view reason) {
    return reason.starts_with(kCutShortPrefix);
}

}  // namespace tolvin
