#include "platform/system_log/model_manager_harvest.h"

namespace tolvin::SystemLog {

MacAiHarvest defaultHarvest() {
    // Linux has no model-manager log to read (and no "/usr/bin/log"), so every window finds
    // nothing and no process is started.
    return [](double, double) -> std::optional<std::int64_t> { return std::nullopt; };
}

}  // namespace tolvin::SystemLog
