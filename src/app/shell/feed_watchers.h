#pragma once

// The two files the application follows: the feed the engine rewrites about once a second,
// and the names file with the chats' titles. Both are polled once a second.

#include <chrono>
#include <optional>
#include <string>

#include "app/shell/file_watcher.h"
#include "feed/feed.h"
#include "feed/names_store.h"

namespace tolvin::shellapp {

inline constexpr std::chrono::milliseconds kWatchInterval{1000};

// A feed as the watcher read it, with why its figures leave part of the projects out: the root
// could not be read at that moment, or else the engine could not read some of the folders and
// transcripts inside it (nothing when everything was read, or the root does not exist yet). The
// root is looked at beside each read of the feed, off the main thread, and the one answer goes
// to every window that shows the figures.
struct FeedReading {
    Feed feed;
    std::optional<std::string> projectsRootProblem;
    bool operator==(const FeedReading&) const = default;
};

// Why the projects root cannot be read now, for a reader holding `feed`, the engine's last (or
// none): a root that is gone while the feed shows chats was moved away or is on a disk not
// mounted, and is said as one that cannot be read. So is one gone while there is no feed and the
// receipt at `receiptPath` counts chats: the engine writes no feed while such a root is away and
// it kept no figures (its runtime folder emptied at a restart of the computer). Else what the
// feed says the engine could not read below a readable root. Nothing when all of it can be read,
// or the root does not exist and neither shows a chat (a new user's).
std::optional<std::string> projectsRootProblem(const std::string& root, const Feed* feed,
                                               const std::string& receiptPath = {});

class FeedFileWatcher : public FileWatcher<FeedReading> {
  public:
    FeedFileWatcher(std::string path, std::string projectsRoot, Executor executor, Handler handler,
                    std::chrono::milliseconds pollInterval = kWatchInterval,
                    const FileSystem& fs = RealFileSystem::shared());

    // The whole file decoded as a feed; nothing on any read or decode error, or when it is
    // larger than kMaxOutsideDocumentBytes.
    static std::optional<Feed> readNow(const std::string& path);
    // The file's modification time (seconds since the Unix epoch); nothing when it cannot be
    // read. The start-up's freshness test of another engine's feed uses it.
    static std::optional<double> modificationDate(const std::string& path,
                                                  const FileSystem& fs = RealFileSystem::shared());
};

class NamesFileWatcher : public FileWatcher<NamesStore::Persisted> {
  public:
    NamesFileWatcher(std::string path, Executor executor, Handler handler,
                     std::chrono::milliseconds pollInterval = kWatchInterval,
                     const FileSystem& fs = RealFileSystem::shared());

    // The names document; nothing when it is missing, does not decode, or is larger than
    // kMaxOutsideDocumentBytes.
    static std::optional<NamesStore::Persisted> readNow(const std::string& path);
};

}  // namespace tolvin::shellapp
