#pragma once

// Puts one feed on disk, whole and atomically, readable only by its owner, and remembers when
// it last did so, so that the once-a-second tick writes at most once a second.

#include <functional>
#include <optional>
#include <string>

#include "base/files/atomic_file.h"
#include "feed/feed.h"
#include "feed/feed_json.h"

namespace tolvin {

class FeedWriter {
  public:
    // Unix seconds of the wall clock; tests hand in their own.
    using Clock = std::function<double()>;
    static double systemClock();

    FeedWriter(std::string path, double minInterval, Clock clock = systemClock);

    // Writes unconditionally. A missing folder is made again as a private folder (its parent
    // must exist). Throws json::EncodeError for a number without a JSON form and
    // std::system_error when the file cannot be written (also when its folder cannot be made
    // or is refused); the previous feed stays in place either way.
    void writeNow(const Feed& feed);
    // As writeNow, with "sessions_all" made of rows already encoded (feed.sessionsAll unread).
    void writeNow(const Feed& feed, const FeedJson::EncodedSessionRows& sessionsAll);

    // Writes unless the last successful write is less than `minInterval` seconds before
    // `now`; answers whether it wrote. Throws as writeNow.
    bool writeDebounced(const Feed& feed, double now);
    bool writeDebounced(const Feed& feed, const FeedJson::EncodedSessionRows& sessionsAll,
                        double now);

    const std::string& path() const { return path_; }
    std::optional<double> lastWriteAt() const { return lastWriteAt_; }

  private:
    bool due(double now) const;
    void writeText(const std::function<void(const BytesSink&)>& produce);

    std::string path_;
    double minInterval_;
    Clock clock_;
    std::optional<double> lastWriteAt_;
};

}  // namespace tolvin
