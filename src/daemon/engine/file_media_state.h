#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "plan_usage/request_dating.h"

namespace tolvin {

// Per transcript file: pending and running image reads, and the open assistant turn (the
// file's latest assistant line, against which streamed lines of one request are compared).
struct FileMediaState {
    std::string sessionId;
    std::int64_t pendingImageTokens = 0;  // read from user lines, not yet billed
    std::int64_t pendingImageCount = 0;
    std::int64_t runImageCount = 0;
    double runUsdSoFar = 0;
    std::int64_t runTokensSoFar = 0;
    std::optional<double> runLastImageAt;  // Unix seconds
    std::int64_t nonImageStreak = 0;
    std::optional<std::string> openRequestId;
    double openCostUSD = 0;
    std::int64_t openContextTokens = 0;
    std::int64_t openOutputTokens = 0;
    std::optional<std::string> openFamily;
    bool openCountsForToday = false;
    bool openIsStub = true;  // the open line carried no tokens at all
    bool openTurnCounted = false;
    bool openIsDuplicate = false;
    // When the file's last request was made, and the request of its open message: what dates
    // the file's answers (plan_usage/request_dating.h). Claude Code stamps an answer's lines as
    // they stream, after a refusal the service gave meanwhile perhaps. Nothing is known of a
    // request read before this state was kept.
    RequestDating::Follower requests;

    bool operator==(const FileMediaState&) const = default;
};

}  // namespace tolvin
