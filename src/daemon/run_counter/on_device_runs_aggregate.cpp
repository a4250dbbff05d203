#include "daemon/run_counter/on_device_runs_aggregate.h"

#include "base/numbers/saturating.h"

namespace tolvin::OnDeviceRunsAggregate {

std::int64_t count(const std::vector<OnDeviceRunSample>& samples, double now, double retention) {
    const double floor = now - retention;
    std::int64_t total = 0;
    for (const OnDeviceRunSample& sample : samples) {
        if (sample.start >= floor && sample.end <= now) total = addSaturating(total, sample.count);
    }
    return total;
}

}  // namespace tolvin::OnDeviceRunsAggregate
