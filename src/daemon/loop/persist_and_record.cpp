#include "daemon/loop/persist_and_record.h"

#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "daemon/engine/persisted_state_io.h"
#include "daemon/windows/window_scan_cache.h"

namespace tolvin::Daemon {

namespace {

std::int64_t fileSize(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max())) {
        return 0;
    }
    return static_cast<std::int64_t>(size);
}

}  // namespace

bool restoreFromScratch(LiveEngine& engine, const DaemonOptions& options,
                        std::optional<KeptOdometer>* keptOdometer) {
    try {
        std::optional<PersistedState> state =
            PersistedStateIO::load(options.scratchPath, options.root);
        if (!state) return false;
        WindowScan::ScanCache::shared().restore(std::exchange(state->windowScans, {}));
        std::optional<KeptOdometer> kept = std::exchange(state->keptOdometer, std::nullopt);
        engine.restore(std::move(*state));
        if (keptOdometer != nullptr) *keptOdometer = std::move(kept);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void persistAndRecord(LiveEngine& engine, const DaemonOptions& options,
                      std::optional<KeptOdometer> keptOdometer) {
    try {
        PersistedState state = engine.snapshotForPersistence(options.root);
        state.windowScans = WindowScan::ScanCache::shared().keptBelow(options.root);
        state.keptOdometer = std::move(keptOdometer);
        PersistedStateIO::save(state, options.scratchPath);
    } catch (const std::exception&) {
        // The previous file stays; the next save comes when the engine is dirty again.
    }
    engine.notePersisted(fileSize(options.scratchPath));
}

}  // namespace tolvin::Daemon
