#pragma once

// The line decoder of cloud run pricing, with a parser the caller reuses across lines.

#include <simdjson.h>

#include <optional>
#include <string_view>

#include "closeout/cloud/cost_from_transcript.h"

namespace tolvin::CostFromTranscript {

std::optional<RawLine> decodeLine(simdjson::dom::parser& parser, std::string_view json);

}  // namespace tolvin::CostFromTranscript
