#include "daemon/loop/left_temporaries_sweep.h"

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/files/atomic_file.h"
#include "base/files/file_system.h"
#include "base/files/left_temporaries.h"
#include "base/places/app_paths.h"
#include "base/places/user_defaults.h"
#include "closeout/store/closeout_store.h"
#include "daemon/engine/kept_window_scans_io.h"
#include "daemon/run_counter/on_device_runs_store.h"
#include "daemon/signals/closeout_pace_store.h"
#include "daemon/windows/authority_reading.h"
#include "daemon/windows/billing_month.h"
#include "feed/names_store.h"
#include "meter/receipt/receipt_file.h"
#include "plan_usage/plan_usage_history.h"
#include "platform/local_model/local_model_run_log.h"

namespace tolvin::Daemon {
namespace {

namespace fs = std::filesystem;

// Each folder this system writes in, with the names of the files it writes there. Only their
// temporaries are ours: another program may keep files of any name beside them, and one whose
// name happens to look like a temporary is still not ours to remove.
using OwnFiles = std::map<std::string, std::set<std::string, std::less<>>>;
using IsOurs = std::function<bool(std::string_view target)>;

void addFile(OwnFiles& own, const std::string& path) {
    if (path.empty()) return;
    const fs::path file(path);
    own[file.parent_path().string()].insert(file.filename().string());
}

// What the loop writes where its options say: the feed, the scratch file and the window scans
// kept beside it, the on-device runs, the last authority, the names, the receipt with the parts
// written beside it, and Tolvin's own plan-usage history with its tail, which the status line
// writes.
void addOptionFiles(OwnFiles& own, const DaemonOptions& options) {
    for (const std::string* path :
         {&options.feedPath, &options.scratchPath, &options.onDeviceRunsPath,
          &options.authorityStorePath, &options.ownPlanUsageHistoryPath, &options.namesPath,
          &options.receiptPath}) {
        addFile(own, *path);
    }
    if (!options.scratchPath.empty()) {
        addFile(own, KeptWindowScansIO::pathBeside(options.scratchPath));
    }
    if (!options.receiptPath.empty()) addFile(own, ReceiptFile::partsPath(options.receiptPath));
    if (!options.ownPlanUsageHistoryPath.empty()) {
        addFile(own, PlanUsageHistory::tailPathFor(options.ownPlanUsageHistoryPath));
    }
}

// The same files where they go by default, with what the application writes beside them: its
// markers, settings, manifest and hidden chats, its user defaults and the local model's log.
void addDefaultFiles(OwnFiles& own) {
    const std::string application = AppPaths::applicationFolder();
    // Installed, the application keeps these at the top; run from its build folder, in "dev".
    for (const std::string& folder :
         {application, joinPath(application, AppPaths::kDevSubfolder)}) {
        for (const char* name : {NamesStore::fileName, AppPaths::kHiddenSessionsFile,
                                 AppPaths::kDeskOpenMarker, AppPaths::kDeliberateQuitMarker}) {
            addFile(own, joinPath(folder, name));
        }
    }
    for (const char* name : {AppPaths::kOnboardedMarker, AppPaths::kCapabilitiesFile}) {
        addFile(own, joinPath(application, name));
    }
    const std::string ownHistory = PlanUsageHistory::ownDefaultPath();
    for (const std::string& path :
         {TolvinConfig::defaultPath(), ReceiptFile::defaultPath(),
          ReceiptFile::partsPath(ReceiptFile::defaultPath()), AuthorityLastStore::defaultPath(),
          OnDeviceRunsStore::defaultPath(), ownHistory, PlanUsageHistory::tailPathFor(ownHistory),
          UserDefaults::standard().path(), UserDefaults::suite(UserDefaults::kDevDomain).path()}) {
        addFile(own, path);
    }
    if (const auto runLog = LocalModelRunLog::defaultPath()) addFile(own, *runLog);
}

// Accepts the temporaries of `names`, and the probe the atomic writer may leave in any folder
// it tries.
IsOurs targetIn(const std::set<std::string, std::less<>>& names) {
    return [&names](std::string_view target) {
        return target == kWriteCheckName || names.contains(target);
    };
}

// The store base with each chat's folder in it. The chats' folders are named by their session
// ids, and a link among them, or at the base, may lead anywhere: none is followed.
void sweepStore(const std::string& base) {
    if (base.empty()) return;
    const std::set<std::string, std::less<>> baseNames{CloseoutPaceStore::fileName};
    const std::set<std::string, std::less<>> chatNames{CloseoutStore::kFileName};
    removeLeftTemporariesWithSubfolders(base, targetIn(baseNames), targetIn(chatNames));
}

}  // namespace

void sweepLeftTemporaries(const DaemonOptions& options) {
    OwnFiles own;
    addOptionFiles(own, options);
    addDefaultFiles(own);
    for (const auto& [folder, names] : own) {
        removeLeftTemporaries(folder, targetIn(names));
    }
    sweepStore(options.closeoutStorePath);
    if (options.closeoutStorePath != CloseoutStore::defaultBaseDirectory()) {
        sweepStore(CloseoutStore::defaultBaseDirectory());
    }
}

}  // namespace tolvin::Daemon
