#include "platform/shell/xdg_autostart.h"

#include <system_error>

#include "app/shell/install_layout.h"
#include "base/places/app_paths.h"
#include "base/text/text.h"

namespace tolvin {
namespace {

using shellapp::LaunchAtLoginStatus;
using shellapp::OperationResult;

bool hasLine(const std::string& text, std::string_view line) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        if (std::string_view(text).substr(start, end - start) == line) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

namespace DesktopEntry {

std::string quoteExecArgument(std::string_view argument) {
    // The Exec rules quote first; a reader undoes the string escapes before them, so every
    // backslash the quoting wrote is escaped once more.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += "\\\\";
            quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
        } else if (c == '%') {
            quoted += "%%";
        } else if (c == '\n') {
            quoted += "\\n";
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

std::string render(std::string_view executablePath) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tolvin\n"
           "Exec=" +
           quoteExecArgument(executablePath) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace DesktopEntry

XdgAutostartLaunchAtLogin::XdgAutostartLaunchAtLogin(std::string autostartFolder,
                                                     std::string executablePath,
                                                     bool mayReplaceAnother, const FileSystem& fs)
    : folder_(std::move(autostartFolder)),
      executablePath_(std::move(executablePath)),
      mayReplaceAnother_(mayReplaceAnother),
      fs_(fs) {}

XdgAutostartLaunchAtLogin XdgAutostartLaunchAtLogin::forThisProcess() {
    const auto layout = shellapp::InstallLayout::ofThisProcess();
    return XdgAutostartLaunchAtLogin(joinPath(AppPaths::configHome(), "autostart"),
                                     layout.executablePath, layout.isInstalled());
}

std::optional<std::string> XdgAutostartLaunchAtLogin::whyLeftAlone() const {
    if (mayReplaceAnother_) return std::nullopt;
    const auto text = fs_.readFile(entryPath());
    if (!text || hasLine(*text, "Exec=" + DesktopEntry::quoteExecArgument(executablePath_))) {
        return std::nullopt;
    }
    return entryPath() + " starts another build of Tolvin; a development build leaves it alone";
}

std::string XdgAutostartLaunchAtLogin::entryPath() const {
    return joinPath(folder_, DesktopEntry::kFileName);
}

LaunchAtLoginStatus XdgAutostartLaunchAtLogin::currentStatus() const {
    const auto text = fs_.readFile(entryPath());
    if (!text) return LaunchAtLoginStatus::disabled;
    if (hasLine(*text, "Hidden=true") || hasLine(*text, "X-GNOME-Autostart-enabled=false")) {
        return LaunchAtLoginStatus::disabled;
    }
    return LaunchAtLoginStatus::enabled;
}

OperationResult XdgAutostartLaunchAtLogin::registerItem() {
    if (executablePath_.empty()) {
        return OperationResult::failed("the application's executable path is unknown");
    }
    // Desktop entries are UTF-8 text with no escape for other bytes; sessions reject the file.
    if (!text::isValidUtf8(executablePath_)) {
        return OperationResult::failed("the application's executable path " +
                                       text::repairUtf8(executablePath_) +
                                       " is not UTF-8, which an autostart entry cannot hold");
    }
    if (auto why = whyLeftAlone()) return OperationResult::failed(*why);
    // The folder is the user's, shared with other programs and often a link into a dotfiles
    // checkout: it is made when missing (by the writer) but never refused or tightened.
    try {
        fs_.writeFileAtomically(entryPath(), DesktopEntry::render(executablePath_), 0600);
    } catch (const std::system_error& error) {
        return OperationResult::failed("could not write " + entryPath() + ": " + error.what());
    }
    return OperationResult::success();
}

OperationResult XdgAutostartLaunchAtLogin::unregisterItem() {
    if (auto why = whyLeftAlone()) return OperationResult::failed(*why);
    const std::error_code error = fs_.removeAll(entryPath());
    if (error && error != std::errc::no_such_file_or_directory) {
        return OperationResult::failed("could not remove " + entryPath() + ": " + error.message());
    }
    return OperationResult::success();
}

}  // namespace tolvin
