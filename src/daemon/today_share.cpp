/*
 * Tests a model id against a fixed list of prefixes and returns the matching one's family part.
 */
#include "daemon/today_share.h"

namespace tolvin::TodayShare {

std::optional<std::string> modelFamily(std::string_view model) {
    constexpr std::string_view kPrefixes[] = {"claude-fable", "claude-opus", "claude-sonnet",
                                              "claude-haiku"};
    constexpr std::size_t kVendorPrefixLength = 7;  // "claude-"
    for (std::string_view prefix : kPrefixes) {
        // Cuts the prefix, not the id, so "claude-opus-4" gives "opus".
        if (model.starts_with(prefix)) return std::string(prefix.substr(kVendorPrefixLength));
    }
    return std::nullopt;
}

}  // namespace tolvin::TodayShare
