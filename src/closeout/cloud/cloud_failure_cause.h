#pragma once

// Why a cloud run failed, in the words its dispatch record already holds: the first line the
// claude tool printed (its envelope's "result", else its standard error), made plain. The desk
// adds it to the line it shows for the failure, so a user sees "Not logged in" rather than a
// bare "the run failed".

#include <optional>
#include <string>
#include <string_view>

#include "closeout/store/cloud_dispatch_record.h"

namespace tolvin::CloudFailureCause {

// Recorded as a run's standard error when no claude tool was found to start (the desk then
// holds the bare name): nothing was launched.
inline constexpr std::string_view kNotInstalled = "claude isn't installed (not found on PATH)";

// Characters of a cause kept; a longer one is cut with "…".
inline constexpr std::size_t kMaxCharacters = 200;

// The cause of a failed run; nothing when the tool printed nothing (or the run succeeded).
std::optional<std::string> of(const CloudDispatchRecord& record);

// The failure's line followed by its cause as a sentence of its own: "<line>. <cause>".
std::string withCause(std::string line, const std::optional<std::string>& cause);

}  // namespace tolvin::CloudFailureCause
