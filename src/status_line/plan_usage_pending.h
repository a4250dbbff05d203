#pragma once

// Readings that a status-line run could not record because another run held the history's lock
// too long. Each waits as a small file in "plan-usage-pending" beside the history, made whole by
// an atomic rename, until a run that holds the lock folds it into the history: a busy lock never
// loses what may be the freshest reading, and no writer ever appends to a file that another is
// reading. A session has one file, holding its latest answer: the folder stays as small as the
// number of sessions however long the lock is held.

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

// The readings a fold took. Each file is first renamed to a name of the fold's own, then read:
// a session's next run may meanwhile leave a newer reading under the session's name, which the
// fold then neither reads nor removes.
struct Taken {
    std::vector<PlanUsageRecorder::Observation> observations;
    std::vector<std::string> files;  // every file taken, those that did not decode included
    std::set<std::string> notTaken;  // entries that could not be renamed (not regular files)
};

// The readings waiting in `folder` (at most kMaxTaken files at a time; the rest wait for the
// next fold), with those a fold that ended early took and left. Only for the holder of the
// history's lock.
inline constexpr std::size_t kMaxTaken = 256;
Taken take(const std::string& folder);

// Removes the files `take` took, once their readings are in the history; gives the entries that
// stay, for `any` to pass over.
std::set<std::string> remove(const Taken& taken);

// One reading's text, and back; nothing for text that is not one.
std::string encode(const PlanUsageRecorder::Observation& observation);
std::optional<PlanUsageRecorder::Observation> decode(const std::string& text);

}  // namespace tolvin::PlanUsagePending
