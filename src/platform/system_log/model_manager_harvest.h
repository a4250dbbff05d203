#pragma once

// The harvest function every caller of the run counter uses on this system.

#include "daemon/run_counter/mac_ai_sessions_coordinator.h"

namespace tolvin::SystemLog {

MacAiHarvest defaultHarvest();

}  // namespace tolvin::SystemLog
