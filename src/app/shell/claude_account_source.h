#pragma once

// The account facts of ".claude.json", kept up to date by a thread of their own. Every feed
// asks for them (the status item, the board, the config writer, the desk), and the file can
// run to megabytes: read on the interface's thread, it cost seconds of CPU and held the quit.
// The thread looks at the file's version once per poll interval and reads it again only when
// it changed; askers get the last facts read, without touching the file.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "app/shell/claude_account.h"
#include "base/files/file_system.h"
#include "base/files/file_version_memo.h"

namespace tolvin::shellapp {

class ClaudeAccountSource {
  public:
    ClaudeAccountSource(std::string path, std::chrono::milliseconds pollInterval,
                        const FileSystem& fs = RealFileSystem::shared(),
                        std::function<double()> clock = wallClockNow);
    ~ClaudeAccountSource();
    ClaudeAccountSource(const ClaudeAccountSource&) = delete;
    ClaudeAccountSource& operator=(const ClaudeAccountSource&) = delete;

    // Reads the file once on the calling thread, so that nothing asks before the facts are
    // known (the read is bounded by the reader's size limit), then starts the thread, which
    // looks again every poll interval. A second start does nothing.
    void start();
    // Ends the thread, waiting for a read in progress (bounded by the reader's size limit).
    void stop();

    // The facts last read; the unusable value before start.
    ClaudeAccountInfo current() const;

    // One look, on the calling thread; what the thread does every poll interval.
    void refresh();

  private:
    void run(std::stop_token stop);

    std::string path_;
    std::chrono::milliseconds pollInterval_;
    const FileSystem& fs_;
    FileVersionMemo<ClaudeAccountInfo> memo_;
    mutable std::mutex mutex_;
    ClaudeAccountInfo current_;
    std::condition_variable_any wake_;
    std::jthread thread_;
};

}  // namespace tolvin::shellapp
