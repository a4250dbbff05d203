#include "platform/desk/system_desk_file_reveal.h"

#include <fmt/format.h>

#include <chrono>

#include "base/processes/executable_search.h"

namespace tolvin::desk {
namespace {

// The bus answers at once when a file manager is running; a stuck bus must not hold the
// worker for long.
constexpr auto kBusCallLimit = std::chrono::seconds(10);
constexpr std::size_t kBusOutputLimit = 64 * 1024;

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

std::string parentFolder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string fileUri(const std::string& path) {
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (isUnreserved(c)) {
            uri += static_cast<char>(c);
        } else {
            uri += fmt::format("%{:02X}", c);
        }
    }
    return uri;
}

SystemDeskFileReveal::SystemDeskFileReveal(Environment environment,
                                           std::shared_ptr<ProcessRunning> runner,
                                           std::shared_ptr<DetachedProcessStarting> starter,
                                           DeskExecutor background)
    : helpers_{environment.contains("PATH") ? environment.at("PATH") : "", std::move(runner),
               std::move(starter)},
      background_(std::move(background)) {}

bool SystemDeskFileReveal::Helpers::askFileManager(const std::string& method,
                                                   const std::string& path) const {
    const auto dbusSend = findExecutableOnPath("dbus-send", searchPath);
    if (!dbusSend) return false;
    process::Spec spec;
    spec.executable = *dbusSend;
    // The URI is percent-encoded, so it holds no "," that dbus-send would split the array at.
    spec.arguments = {"--session",
                      "--print-reply",
                      "--reply-timeout=5000",
                      "--dest=org.freedesktop.FileManager1",
                      "--type=method_call",
                      "/org/freedesktop/FileManager1",
                      "org.freedesktop.FileManager1." + method,
                      "array:string:" + fileUri(path),
                      "string:"};
    spec.limits.timeLimit = kBusCallLimit;
    spec.limits.maxOutputBytes = kBusOutputLimit;
    const auto result = runner->run(spec);
    return result && result->ending == process::Result::Ending::exited && result->status == 0;
}

bool SystemDeskFileReveal::Helpers::anyFolderOpener() const {
    const auto xdgMime = findExecutableOnPath("xdg-mime", searchPath);
    if (!xdgMime) return true;  // nothing to ask: xdg-open decides alone
    process::Spec spec;
    spec.executable = *xdgMime;
    spec.arguments = {"query", "default", "inode/directory"};
    spec.limits.timeLimit = kBusCallLimit;
    spec.limits.maxOutputBytes = kBusOutputLimit;
    const auto result = runner->run(spec);
    if (!result || result->ending != process::Result::Ending::exited || result->status != 0) {
        return true;
    }
    return result->standardOutput.find_first_not_of(" \t\r\n") != std::string::npos;
}

bool SystemDeskFileReveal::Helpers::openWithDefaultApplication(const std::string& folder) const {
    const auto xdgOpen = findExecutableOnPath("xdg-open", searchPath);
    if (!xdgOpen || !anyFolderOpener()) return false;
    process::Spec spec;
    spec.executable = *xdgOpen;
    spec.arguments = {folder};
    return starter->start(spec);
}

void SystemDeskFileReveal::revealInFileManager(const std::string& path, Failed failed) {
    // The task holds its own copies: it may run after this object is gone.
    background_([helpers = helpers_, path, failed = std::move(failed)] {
        if (helpers.askFileManager("ShowItems", path)) return;
        if (!helpers.openWithDefaultApplication(parentFolder(path)) && failed) failed();
    });
}

void SystemDeskFileReveal::openFolder(const std::string& path, Failed failed) {
    background_([helpers = helpers_, path, failed = std::move(failed)] {
        if (helpers.askFileManager("ShowFolders", path)) return;
        if (!helpers.openWithDefaultApplication(path) && failed) failed();
    });
}

}  // namespace tolvin::desk
