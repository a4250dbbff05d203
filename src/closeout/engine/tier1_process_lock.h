#pragma once

// The cross-process lock on on-device model work: an exclusive flock on "tier1.lock" in the
// "tolvin-closeout" folder of the per-user runtime folder. Between processes there is no
// queue: whichever attempt comes first after a release takes the lock.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "base/files/file_lock.h"

namespace tolvin::Tier1ProcessLock {

inline constexpr std::chrono::milliseconds kPollInterval{50};
inline constexpr const char* kFolderName = "tolvin-closeout";
inline constexpr const char* kFileName = "tier1.lock";

// "<runtime folder>/tolvin-closeout/tier1.lock", with both folders made and checked private;
// nothing when either is refused (a symbolic link, another user's folder).
std::optional<std::string> defaultPath();

// Creates the file's missing folders (a failure is left to the open), opens or creates the
// file without following a symbolic link, and polls the lock every `pollInterval` until it is
// held or `stop` is raised. A file that cannot be opened gives notOpened at once: the caller
// then goes on under the in-process gate alone.
ExclusiveFileLock acquire(const std::string& path,
                          std::chrono::nanoseconds pollInterval = kPollInterval,
                          std::stop_token stop = {});

}  // namespace tolvin::Tier1ProcessLock
