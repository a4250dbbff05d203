#pragma once

// The settings window's seams as the application wires them: this system's on-device model,
// the plan test, this build's version and the status-line card (status_line_setting.h).

#include "app/settings/settings_view_model.h"
#include "base/files/file_system.h"

namespace tolvin::shellapp {

namespace SettingsDefaults {
// The application's seams: the local model runner's availability, the plan override with the
// account file for the cash state, this build's version, no update check.
SettingsViewModel::Seams applicationSeams(const FileSystem& fm);
}  // namespace SettingsDefaults

}  // namespace tolvin::shellapp
