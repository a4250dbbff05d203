#pragma once

#include <optional>
#include <string_view>

namespace tolvin {

// The day of a transcript timestamp as written: its first 10 characters ("2026-08-17"), or
// nothing when it has fewer. Days are compared as text, without any time-zone conversion.
std::optional<std::string_view> dayOf(std::string_view timestamp);

}  // namespace tolvin
