#pragma once

// The install test, which the engine makes as well (both keep a developer's files apart the
// same way), under the names the application uses.

#include "base/places/install_layout.h"

namespace tolvin::shellapp {

using tolvin::InstallLayout;
using tolvin::isInstalled;

}  // namespace tolvin::shellapp
