#include "app/shell/claude_account_source.h"

#include <utility>

namespace tolvin::shellapp {

ClaudeAccountSource::ClaudeAccountSource(std::string path, std::chrono::milliseconds pollInterval,
                                         const FileSystem& fs, std::function<double()> clock)
    : path_(std::move(path)), pollInterval_(pollInterval), fs_(fs), memo_(std::move(clock)) {}

ClaudeAccountSource::~ClaudeAccountSource() {
    stop();
}

void ClaudeAccountSource::start() {
    if (thread_.joinable()) return;
    refresh();
    thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

void ClaudeAccountSource::stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    wake_.notify_all();
    thread_.join();
    thread_ = {};
}

ClaudeAccountInfo ClaudeAccountSource::current() const {
    const std::lock_guard lock(mutex_);
    return current_;
}

void ClaudeAccountSource::refresh() {
    ClaudeAccountInfo read =
        memo_.get(path_, [&] { return ClaudeAccountReader::read(path_, fs_); });
    const std::lock_guard lock(mutex_);
    current_ = std::move(read);
}

void ClaudeAccountSource::run(std::stop_token stop) {
    std::mutex mutex;
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
        wake_.wait_for(lock, stop, pollInterval_, [] { return false; });
        if (stop.stop_requested()) return;
        refresh();
    }
}

}  // namespace tolvin::shellapp
