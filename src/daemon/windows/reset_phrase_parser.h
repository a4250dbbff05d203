#pragma once

// Reads the reset time out of a plan-limit message, e.g. "resets 3:30pm (Europe/Berlin)".

#include <optional>
#include <string_view>

namespace tolvin::ResetPhraseParser {

// The instant (Unix seconds) at which the limit named by `phrase` resets: the phrase's clock
// time in its zone on the message's day as seen in that zone, or the next day when that is not
// after the message. Nothing when the phrase has no reset in the accepted form or names a zone
// the system does not know. Hours and minutes out of their usual ranges carry over into the
// next hour or day, as the calendar does.
std::optional<double> parse(std::string_view phrase, double messageTimestamp);

}  // namespace tolvin::ResetPhraseParser
