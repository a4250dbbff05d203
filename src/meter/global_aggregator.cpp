#include "meter/global_aggregator.h"

#include "base/text.h"

namespace tolvin {

void GlobalAggregator::observe(std::optional<std::string_view> timestamp) {
    if (!timestamp || timestamp->empty()) return;
    if (!minTimestamp || text::compareStandard(*timestamp, *minTimestamp) < 0) {
        minTimestamp = std::string(*timestamp);
    }
    if (!maxTimestamp || text::compareStandard(*timestamp, *maxTimestamp) > 0) {
        maxTimestamp = std::string(*timestamp);
    }
}

}  // namespace tolvin
