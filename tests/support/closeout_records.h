#pragma once

// Cloud-run and cost records as the valve appends them to a chat's closeout store, for tests of
// the store's other writers.

#include <string>

#include "closeout/grading/cost_record.h"
#include "closeout/store/cloud_dispatch_record.h"

namespace tolvin::testing {

inline CloudDispatchRecord cloudRun(const std::string& runId, double timestamp) {
    CloudDispatchRecord record;
    record.sessionId = runId;
    record.requestedModel = "claude-haiku-4-5";
    record.timestamp = timestamp;
    record.cwd = "/repo";
    return record;
}

inline CostRecord haikuCostRecord(const std::string& runId) {
    return CostRecord("haiku", 10, 20, 1.5, false, 0, 0, 0.25, "claude-haiku-4-5", 0, 0, runId);
}

}  // namespace tolvin::testing
