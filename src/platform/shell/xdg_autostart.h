#pragma once

// The login item as an XDG autostart entry: "tolvin.desktop" in the user's autostart folder
// ("$XDG_CONFIG_HOME/autostart"), which the desktop session starts at login.

#include <optional>
#include <string>
#include <string_view>

#include "app/shell/login_services.h"
#include "base/files/file_system.h"

namespace tolvin {

namespace DesktopEntry {
inline constexpr const char* kFileName = "tolvin.desktop";
// One argument of an Exec line: in double quotes with ", `, $ and \ escaped by a backslash
// and "%" doubled; then every backslash doubled, as every desktop-entry string value needs.
std::string quoteExecArgument(std::string_view argument);
std::string render(std::string_view executablePath);
}  // namespace DesktopEntry

class XdgAutostartLaunchAtLogin final : public shellapp::LaunchAtLoginProviding {
  public:
    // `mayReplaceAnother` false: an entry that starts another executable is neither replaced
    // nor removed, so that a development build never repoints or drops an installed build's
    // login item.
    XdgAutostartLaunchAtLogin(std::string autostartFolder, std::string executablePath,
                              bool mayReplaceAnother = true,
                              const FileSystem& fs = RealFileSystem::shared());
    // The user's autostart folder and this process's executable; only an installed build may
    // replace another's entry.
    static XdgAutostartLaunchAtLogin forThisProcess();

    std::string entryPath() const;

    // Enabled while our entry exists and the user has not switched it off in it ("Hidden=true"
    // or "X-GNOME-Autostart-enabled=false", as session settings do).
    shellapp::LaunchAtLoginStatus currentStatus() const override;
    shellapp::LaunchAtLoginToggleResult registerItem() override;
    shellapp::LaunchAtLoginToggleResult unregisterItem() override;

  private:
    // Why this build leaves the entry alone, when it does.
    std::optional<std::string> whyLeftAlone() const;

    std::string folder_;
    std::string executablePath_;
    bool mayReplaceAnother_;
    const FileSystem& fs_;
};

}  // namespace tolvin
