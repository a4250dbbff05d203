#pragma once

// Follows one file that another process replaces whole (the feed, the names file): once per
// poll interval, on a thread of its own, it looks at the file's identity (device, inode, size,
// modification time); when that differs from the identity of the last contents it read and
// decoded, it reads and decodes the file and hands the value to the caller's thread through
// the injected executor. Any difference counts, not only a later time: a file replaced while
// the clock was set back still arrives. A file that is missing is looked for again at the next
// poll; one that is unreadable, does not decode or is larger than the bound is skipped until
// its identity changes, so receivers keep the last good value and a damaged gigabyte is not
// read again every second.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "base/files/file_attributes.h"
#include "base/files/file_system.h"
#include "base/files/whole_file.h"

namespace tolvin::shellapp {

// Runs a piece of work later on the thread that owns the receivers (the Qt application posts
// it to its main thread).
using Executor = std::function<void(std::function<void()>)>;

template <typename Value>
class FileWatcher {
  public:
    using Reader = std::function<std::optional<Value>(const std::string& path)>;
    using Handler = std::function<void(const Value&)>;

    FileWatcher(std::string path, std::chrono::milliseconds pollInterval, Reader read,
                Executor executor, Handler handler, const FileSystem& fs = RealFileSystem::shared(),
                std::int64_t maxBytes = kMaxOutsideDocumentBytes)
        : path_(std::move(path)),
          pollInterval_(pollInterval),
          read_(std::move(read)),
          executor_(std::move(executor)),
          handler_(std::move(handler)),
          fs_(fs),
          maxBytes_(maxBytes) {}

    ~FileWatcher() { stop(); }
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    const std::string& path() const { return path_; }

    // Polls once on the calling thread, then every poll interval on the watcher's own thread.
    // A second start while running does nothing.
    void start() {
        if (thread_.joinable()) return;
        pollOnce();
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }

    // Ends the polling and waits for a poll in progress; work already handed to the executor
    // still runs. Harmless on a watcher never started or already stopped.
    void stop() {
        if (!thread_.joinable()) return;
        thread_.request_stop();
        wake_.notify_all();
        thread_.join();
        thread_ = {};
    }

    // One poll: delivers at most one value. Public so that a caller (and a test) can poll at
    // a moment of its choosing; never call it while the watcher's thread runs.
    void pollOnce() {
        const auto identity = fs_.identity(path_);
        if (!identity) return;
        if (lastIdentity_ && *lastIdentity_ == *identity) return;
        if (lastBadIdentity_ && *lastBadIdentity_ == *identity) return;
        std::optional<Value> value;
        if (identity->size <= maxBytes_) value = read_(path_);
        if (!value) {
            lastBadIdentity_ = identity;
            return;
        }
        // The identity taken before the read: if the file was replaced meanwhile, the newer
        // contents were read now and are read (and delivered) once more at the next poll.
        lastIdentity_ = identity;
        executor_([handler = handler_, value = std::move(*value)] { handler(value); });
    }

  private:
    void run(std::stop_token stop) {
        std::mutex mutex;
        std::unique_lock lock(mutex);
        while (!stop.stop_requested()) {
            wake_.wait_for(lock, stop, pollInterval_, [] { return false; });
            if (stop.stop_requested()) return;
            pollOnce();
        }
    }

    std::string path_;
    std::chrono::milliseconds pollInterval_;
    Reader read_;
    Executor executor_;
    Handler handler_;
    const FileSystem& fs_;
    std::int64_t maxBytes_;
    std::optional<FileIdentity> lastIdentity_;
    std::optional<FileIdentity> lastBadIdentity_;  // of the last file that could not be used
    std::condition_variable_any wake_;
    std::jthread thread_;
};

}  // namespace tolvin::shellapp
