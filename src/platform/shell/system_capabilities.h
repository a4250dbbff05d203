#pragma once

// The capability manifest of this computer, with the local model's availability taken from the
// on-device runner that the closeout code uses.

#include "app/shell/capability_manifest.h"

namespace tolvin::SystemCapabilities {

// Whether the system's on-device runner exists and reports itself available.
bool onDeviceModelAvailable();

shellapp::CapabilityManifest detect(double nowUnixSeconds);

}  // namespace tolvin::SystemCapabilities
