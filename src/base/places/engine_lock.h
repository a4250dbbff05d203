#pragma once

// The lock that says an engine is running for this user: one exclusive flock on "engine.lock"
// in the runtime folder, held for the holder's whole life. Every process that could run the
// engine (tolvind, the desktop application) takes it before it starts one, so two engines never
// write the same feed and scratch state.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "base/files/file_lock.h"

namespace tolvin {

class EngineLock {
  public:
    // Takes the lock without waiting. Nothing when another open file (in this process or
    // another) holds it. Throws std::runtime_error with a one-line reason when the folder
    // cannot be used (refused as a private folder, or the lock file cannot be opened).
    static std::optional<EngineLock> tryAcquire(const std::string& runtimeFolder);
    // The same, trying again every `pollInterval` until the lock is taken (the holder ended) or
    // `stop` is requested (then nothing).
    static std::optional<EngineLock> acquireWhenFree(const std::string& runtimeFolder,
                                                     std::chrono::nanoseconds pollInterval,
                                                     std::stop_token stop);

    // Where the lock file of a runtime folder is, for messages.
    static std::string pathIn(const std::string& runtimeFolder);

    const std::string& path() const { return path_; }

    // The runtime folder can vanish under a running engine (the session's folder is removed at
    // logout while a started engine lives on); a lock on a file no longer at the path keeps
    // out nobody. So, looked at now and then: while the held file is still at the path, the
    // lock stays as it is; otherwise the folder is made again (with its usual checks) and the
    // lock taken on a new file. `lostToAnother` when another process took the new file first:
    // another engine runs now, and this one must not go on beside it. The held lock is kept
    // in that case and when the folder cannot be made again (nobody else can take it then).
    enum class Keeping { held, retaken, lostToAnother };
    Keeping keep();

  private:
    EngineLock(std::string folder, std::string path, ExclusiveFileLock lock)
        : folder_(std::move(folder)), path_(std::move(path)), lock_(std::move(lock)) {}
    bool holdsTheFileAtThePath() const;

    std::string folder_;
    std::string path_;
    ExclusiveFileLock lock_;
};

}  // namespace tolvin
