#include "platform/shell/system_capabilities.h"

#include "platform/tier1_runner_factory.h"

namespace tolvin::SystemCapabilities {

bool onDeviceModelAvailable() {
    const auto runner = Tier1RunnerFactory::systemRunner("tolvin");
    return runner != nullptr && runner->checkAvailability().isAvailable();
}

shellapp::CapabilityManifest detect(double nowUnixSeconds) {
    return shellapp::CapabilityDetector::detect(nowUnixSeconds, onDeviceModelAvailable());
}

}  // namespace tolvin::SystemCapabilities
