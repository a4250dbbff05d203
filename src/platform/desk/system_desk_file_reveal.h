#pragma once

// Showing a chat's files: the freedesktop file-manager interface (org.freedesktop.FileManager1
// on the session bus, asked through dbus-send) selects a file or opens a folder; where no file
// manager answers, xdg-open opens the folder, unless the desktop names no program for folders
// (xdg-open would then hand the folder to a web browser). When neither can show it, the caller
// hears so. The calls run on the background executor, so the desk never waits for the bus.

#include <map>
#include <memory>
#include <string>

#include "app/desk/desk_seams.h"
#include "platform/desk/desk_processes.h"

namespace tolvin::desk {

// "file://" and the path with every byte but letters, digits, "-._~" and "/" percent-encoded.
std::string fileUri(const std::string& path);

class SystemDeskFileReveal final : public DeskFileRevealing {
  public:
    using Environment = std::map<std::string, std::string>;

    SystemDeskFileReveal(Environment environment, std::shared_ptr<ProcessRunning> runner,
                         std::shared_ptr<DetachedProcessStarting> starter, DeskExecutor background);

    void revealInFileManager(const std::string& path, Failed failed) override;
    void openFolder(const std::string& path, Failed failed) override;

  private:
    struct Helpers {
        std::string searchPath;
        std::shared_ptr<ProcessRunning> runner;
        std::shared_ptr<DetachedProcessStarting> starter;
        // Whether a file manager took the call.
        bool askFileManager(const std::string& method, const std::string& path) const;
        // Whether a program took the folder.
        bool openWithDefaultApplication(const std::string& folder) const;
        // False only when xdg-mime says that no program opens folders.
        bool anyFolderOpener() const;
    };

    Helpers helpers_;
    DeskExecutor background_;
};

}  // namespace tolvin::desk
