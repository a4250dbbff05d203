#include "daemon/run_counter/mac_ai_sessions_aggregate.h"

#include "base/numbers/saturating.h"

namespace tolvin::MacAiSessionsAggregate {

std::int64_t count(const std::vector<MacAiRunSample>& samples, double now, double retention) {
    const double floor = now - retention;
    std::int64_t total = 0;
    for (const MacAiRunSample& sample : samples) {
        if (sample.start >= floor && sample.end <= now) total = addSaturating(total, sample.count);
    }
    return total;
}

}  // namespace tolvin::MacAiSessionsAggregate
