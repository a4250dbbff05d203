#include <memory>
#include <vector>

#include "base/files/file_version_memo.h"
#include "platform/local_model/local_model_run_log.h"
#include "platform/local_model_log/local_model_log_harvest.h"

namespace tolvin::LocalModelLog {

OnDeviceRunsHarvest defaultHarvest() {
    // Linux has no model-manager log (and no "/usr/bin/log"); the local model runner keeps its
    // own log of the requests it sends instead.
    auto path = LocalModelRunLog::defaultPath();
    if (!path) return [](double, double) -> std::optional<std::int64_t> { return std::nullopt; };
    return runLogHarvest(std::move(*path));
}

OnDeviceRunsHarvest runLogHarvest(std::string runLogPath) {
    using Runs = std::optional<std::vector<LocalModelRunLog::Run>>;
    auto memo = std::make_shared<FileVersionMemo<Runs>>();
    return [path = std::move(runLogPath), memo](double start,
                                                double end) -> std::optional<std::int64_t> {
        const Runs runs = memo->get(path, [&] { return LocalModelRunLog::read(path); });
        if (!runs) return std::nullopt;
        return LocalModelRunLog::countStartedIn(*runs, start, end);
    };
}

}  // namespace tolvin::LocalModelLog
