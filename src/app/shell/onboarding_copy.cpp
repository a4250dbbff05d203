#include "app/shell/onboarding_copy.h"

#include <cmath>

namespace tolvin::shellapp::OnboardingCopy {

std::string capabilityLine(const CapabilityManifest& capabilities) {
    std::string line = "your computer: " + capabilities.chip + " . ";
    if (std::isfinite(capabilities.memory_gb) && std::fabs(capabilities.memory_gb) < 1e15) {
        line +=
            std::to_string(static_cast<long long>(std::llround(capabilities.memory_gb))) + "GB . ";
    }
    return line + "the local model " + capabilities.apple_intelligence;
}

}  // namespace tolvin::shellapp::OnboardingCopy
