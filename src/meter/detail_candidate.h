#pragma once

#include <optional>
#include <string>

namespace tolvin {

// One candidate detail line of the receipt: unrounded dollars, and the first 8 characters of
// the session id it belongs to.
struct DetailCandidate {
    std::string text;
    double usd = 0;
    std::optional<std::string> sessionId;
    bool operator==(const DetailCandidate&) const = default;
};

// The receipt's short form of a session id: its first 8 characters.
std::string shortSessionId(const std::string& sessionId);

}  // namespace tolvin
