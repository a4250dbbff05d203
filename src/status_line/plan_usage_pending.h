#pragma once

// Readings that a status-line run could not record because another run held the history's lock
// too long. Each waits as a small file in "plan-usage-pending" beside the history, made whole by
// an atomic rename, until a run that holds the lock folds it into the history: a busy lock never
// loses what may be the freshest reading, and no writer ever appends to a file that another is
// reading. A session has one file, holding its latest answer: the folder stays as small as the
// number of sessions however long the lock is held.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "status_line/plan_usage_observation.h"

namespace tolvin::PlanUsagePending {

// "plan-usage-pending" beside the history.
std::string folderFor(const std::string& historyPath);

// Leaves `observation` in `folder` (made when missing; its parent is never made) as the reading
// of the session named by `sessionKey` (any text), unless that session's reading there was
// answered later. Throws on failure.
void add(const std::string& folder, const PlanUsageRecorder::Observation& observation,
         std::string_view sessionKey);

// Whether any reading waits in `folder`, but for the files in `passedOver`.
bool any(const std::string& folder, const std::set<std::string>& passedOver = {});

// A file as it was when it was read: a session's next run may rename a newer reading over the
// same name meanwhile, and only the file that was read may be removed.
struct TakenFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

struct Taken {
    std::vector<PlanUsageRecorder::Observation> observations;
    std::vector<TakenFile> files;  // every file read, those that did not decode included
};

// The readings waiting in `folder` (at most kMaxTaken files at a time; the rest wait for the
// next fold). Only for the holder of the history's lock.
inline constexpr std::size_t kMaxTaken = 256;
Taken take(const std::string& folder);

// Removes the files `take` read, once their readings are in the history (a file renamed over
// one of them since stays); gives those that could not be removed.
std::set<std::string> remove(const Taken& taken);

// One reading's text, and back; nothing for text that is not one.
std::string encode(const PlanUsageRecorder::Observation& observation);
std::optional<PlanUsageRecorder::Observation> decode(const std::string& text);

}  // namespace tolvin::PlanUsagePending
