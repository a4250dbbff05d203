#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvin::TodayShare {

// The model family of a model id by prefix: "fable", "opus", "sonnet" or "haiku" for ids that
// start with "claude-" and that name (case-sensitive), else nothing.
std::optional<std::string> modelFamily(std::string_view model);

}  // namespace tolvin::TodayShare
