#include "meter/global_aggregator.h"

#include <algorithm>

#include "base/text.h"

namespace tolvin {

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

void GlobalAggregator::observe(std::optional<std::string_view> timestamp) {
    if (!timestamp || timestamp->empty()) return;
    // ASCII texts are in composed form already: two of them compare as bytes.
    const bool ascii = isAscii(*timestamp);
    auto compare = [&](const std::string& kept, bool keptIsAscii) {
        return ascii && keptIsAscii ? timestamp->compare(kept)
                                    : text::compareStandard(*timestamp, kept);
    };
    if (!minTimestamp || compare(*minTimestamp, minTimestampIsAscii) < 0) {
        minTimestamp = std::string(*timestamp);
        minTimestampIsAscii = ascii;
    }
    if (!maxTimestamp || compare(*maxTimestamp, maxTimestampIsAscii) > 0) {
        maxTimestamp = std::string(*timestamp);
        maxTimestampIsAscii = ascii;
    }
}

}  // namespace tolvin
