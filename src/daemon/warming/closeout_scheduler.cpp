#include "daemon/warming/closeout_scheduler.h"

#include <utility>

namespace tolvin {

CloseoutScheduler::CloseoutScheduler(std::unique_ptr<Tier1Runner> runner, std::string storeBase)
    : runner_(std::move(runner)), storeBase_(std::move(storeBase)) {}

// No worker yet: nothing is warmed.
CloseoutScheduler::PollResult CloseoutScheduler::pollIfDue(const std::string&, const std::string&,
                                                           double, double) {
    return PollResult::noTier1;
}

}  // namespace tolvin
