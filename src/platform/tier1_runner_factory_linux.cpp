#include "platform/tier1_runner_factory.h"

namespace tolvin::Tier1RunnerFactory {

// Linux offers no on-device language model to run closeouts on.
std::unique_ptr<Tier1Runner> systemRunner() {
    return nullptr;
}

}  // namespace tolvin::Tier1RunnerFactory
