#include "daemon/loop/left_temporaries_sweep.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/files/left_temporaries.h"
#include "base/places/app_paths.h"
#include "base/places/user_defaults.h"
#include "closeout/store/closeout_store.h"

namespace tolvin::Daemon {
namespace {

namespace fs = std::filesystem;

// The names this system gives its files in those folders. A file a user keeps there under
// another name is never taken for a temporary of ours, whatever it is called.
bool isOwnFileName(std::string_view name) {
    return name.ends_with(".json") || name.ends_with(".marker") || name.ends_with(".log") ||
           name == "tolvin-write-check";
}

void addParent(std::vector<std::string>& folders, const std::string& path) {
    if (!path.empty()) folders.push_back(fs::path(path).parent_path().string());
}

// The store base and each chat's folder in it; links are not followed.
void addStoreFolders(std::vector<std::string>& folders, const std::string& base) {
    if (base.empty()) return;
    folders.push_back(base);
    std::error_code error;
    for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (it->symlink_status(ignored).type() == fs::file_type::directory) {
            folders.push_back(it->path().string());
        }
    }
}

// The folders, without repeats.
std::vector<std::string> foldersWrittenBy(const DaemonOptions& options) {
    std::vector<std::string> folders;
    for (const std::string* path :
         {&options.feedPath, &options.scratchPath, &options.onDeviceRunsPath,
          &options.authorityStorePath, &options.ownPlanUsageHistoryPath, &options.namesPath,
          &options.receiptPath}) {
        addParent(folders, *path);
    }
    // What the application writes beside the loop: its markers, settings and manifest.
    const std::string application = AppPaths::applicationFolder();
    folders.push_back(application);
    folders.push_back((fs::path(application) / AppPaths::kDevSubfolder).string());
    folders.push_back(UserDefaults::defaultsFolder());
    addStoreFolders(folders, options.closeoutStorePath);
    if (options.closeoutStorePath != CloseoutStore::defaultBaseDirectory()) {
        addStoreFolders(folders, CloseoutStore::defaultBaseDirectory());
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    return folders;
}

}  // namespace

void sweepLeftTemporaries(const DaemonOptions& options) {
    for (const std::string& folder : foldersWrittenBy(options)) {
        removeLeftTemporaries(folder, isOwnFileName);
    }
}

}  // namespace tolvin::Daemon
