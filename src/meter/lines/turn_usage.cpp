/*
 * Reads a turn's token counts and model name out of a decoded transcript line; the name is a view
 * that lasts only until the decoder's next decode.
 */
#include "meter/lines/turn_usage.h"

#include "base/numbers/saturating.h"

namespace tolvin {

std::int64_t TurnUsage::cacheWrite() const {
    return addSaturating(cache5m, cache1h);
}

TurnUsage TurnUsage::of(const RawTranscriptLine& line) {
    if (!line.message || !line.message->usage) return {};
    return fromRaw(*line.message->usage);
}

std::string_view modelOf(const RawTranscriptLine& line) {
    if (!line.message || !line.message->model) return {};
    return *line.message->model;
}

}  // namespace tolvin
