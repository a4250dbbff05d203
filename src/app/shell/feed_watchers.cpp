#include "app/shell/feed_watchers.h"

#include <exception>

#include "base/files/whole_file.h"
#include "base/json/json_doc.h"
#include "base/places/projects_root_state.h"
#include "base/processes/resource_failure.h"
#include "feed/feed_json.h"
#include "meter/receipt/receipt_file.h"

namespace tolvin::shellapp {

FeedFileWatcher::FeedFileWatcher(std::string path, std::string projectsRoot, Executor executor,
                                 Handler handler, std::chrono::milliseconds pollInterval,
                                 const FileSystem& fs)
    : FileWatcher<FeedReading>(
          std::move(path), pollInterval,
          [root = std::move(projectsRoot)](const std::string& feedPath) {
              std::optional<FeedReading> reading;
              if (std::optional<Feed> feed = readNow(feedPath)) {
                  std::optional<std::string> problem = projectsRootProblem(root, &*feed);
                  reading = {std::move(*feed), std::move(problem)};
              }
              return reading;
          },
          std::move(executor), std::move(handler), fs) {}

namespace {

// Whether the kept receipt counts chats read from `root`. One the process is refused a descriptor
// or memory to read counts none for now: the warning is asked again at the next poll.
bool receiptCountsChats(const std::string& receiptPath, const std::string& root) {
    try {
        return ::tolvin::ReceiptFile::countsChatsReadFrom(receiptPath, root);
    } catch (const std::exception& error) {
        if (isResourceFailure(error)) return false;
        throw;
    }
}

}  // namespace

std::optional<std::string> projectsRootProblem(const std::string& root, const Feed* feed,
                                               const std::string& receiptPath) {
    ProjectsRootState state = ProjectsRootState::of(root);
    // The engine keeps a gone root's chats and figures in its feed until the root is back, and
    // says in it when an empty folder stands in the root's place. Without a feed (none is written
    // while a root is away after a restart) the kept receipt of this root tells whether chats
    // were read from it, so that a missing or emptied root is not taken for a new user's.
    const bool lookAgain = feed != nullptr ? state.kind == ProjectsRootState::Kind::missing
                                           : state.kind != ProjectsRootState::Kind::unreadable;
    if (lookAgain) {
        const bool heldChats = feed != nullptr
                                   ? feed->odometer.spentUsd != 0 || !feed->sessionsAll.empty()
                                   : receiptCountsChats(receiptPath, root);
        if (heldChats) state = ProjectsRootState::of(root, ProjectsRootState::ChatsHeld::yes);
    }
    if (auto problem = state.problemLine()) return problem;
    if (feed == nullptr || !feed->unreadable) return std::nullopt;
    return feed->unreadable->line(root, kFiguresLeaveThemOut);
}

std::optional<Feed> FeedFileWatcher::readNow(const std::string& path) {
    const BoundedRead read = readWholeFileUpTo(path, kMaxOutsideDocumentBytes);
    if (!read.bytes) return std::nullopt;
    try {
        return FeedJson::decode(*read.bytes);
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

std::optional<double> FeedFileWatcher::modificationDate(const std::string& path,
                                                        const FileSystem& fs) {
    const auto attributes = fs.attributes(path);
    if (!attributes) return std::nullopt;
    return attributes->modifiedUnixSeconds;
}

NamesFileWatcher::NamesFileWatcher(std::string path, Executor executor, Handler handler,
                                   std::chrono::milliseconds pollInterval, const FileSystem& fs)
    : FileWatcher<NamesStore::Persisted>(std::move(path), pollInterval, &NamesFileWatcher::readNow,
                                         std::move(executor), std::move(handler), fs) {}

std::optional<NamesStore::Persisted> NamesFileWatcher::readNow(const std::string& path) {
    const BoundedRead read = readWholeFileUpTo(path, kMaxOutsideDocumentBytes);
    if (!read.bytes) return std::nullopt;
    return NamesStore::decode(*read.bytes);
}

}  // namespace tolvin::shellapp
