#include "daemon/loop/feed_writer.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/places/app_paths.h"
#include "feed/feed_json.h"

namespace tolvin {

double FeedWriter::systemClock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

FeedWriter::FeedWriter(std::string path, double minInterval, Clock clock)
    : path_(std::move(path)), minInterval_(minInterval), clock_(std::move(clock)) {}

void FeedWriter::writeNow(const Feed& feed) {
    const std::string text = FeedJson::encode(feed);
    writeText([&text](const BytesSink& sink) { sink(text); });
}

void FeedWriter::writeNow(const Feed& feed, const FeedJson::EncodedSessionRows& sessionsAll) {
    writeText([&](const BytesSink& sink) {
        FeedJson::encodeInPieces(feed, sessionsAll, sink);
    });
}

void FeedWriter::writeText(const std::function<void(const BytesSink&)>& produce) {
    // The feed's folder is the private runtime folder. It can be removed under a running
    // engine (the session's folder goes at logout); it is made again with the checks it was
    // first made with, never with the writer's plain folder making.
    const std::filesystem::path target(path_);
    std::error_code ec;
    if (target.has_parent_path() &&
        !std::filesystem::is_directory(std::filesystem::symlink_status(target.parent_path(), ec))) {
        std::string whyNot;
        if (!AppPaths::ensurePrivateFolder(target.parent_path().string(), &whyNot)) {
            throw std::system_error(ENOENT, std::generic_category(),
                                    "no folder for the feed: " + whyNot);
        }
    }
    // Rewritten every second or two and made again by the next engine: a sync per write would
    // cost more than the write and keep nothing worth keeping.
    writeFileAtomicallyInPieces(target, produce, 0600, WriteDurability::renameOnly);
    lastWriteAt_ = clock_();
}

bool FeedWriter::due(double now) const {
    // A clock stepped back (a time sync, a resume) would otherwise hold the feed still until
    // the clock caught up with the last write, for as long as it stepped.
    const bool steppedBack = lastWriteAt_ && now < *lastWriteAt_;
    return !lastWriteAt_ || steppedBack || now - *lastWriteAt_ >= minInterval_;
}

bool FeedWriter::writeDebounced(const Feed& feed, double now) {
    if (!due(now)) return false;
    writeNow(feed);
    return true;
}

bool FeedWriter::writeDebounced(const Feed& feed, const FeedJson::EncodedSessionRows& sessionsAll,
                                double now) {
    if (!due(now)) return false;
    writeNow(feed, sessionsAll);
    return true;
}

}  // namespace tolvin
