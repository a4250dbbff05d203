#include "feed/names_store.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include "base/files/atomic_file.h"
#include "base/files/file_lock.h"
#include "base/files/outside_document.h"
#include "base/json/json_doc.h"
#include "base/places/app_paths.h"
#include "base/time/iso8601.h"

namespace tolvin::NamesStore {

using json::Json;

namespace {

// Serialises this process's writers; the file lock below keeps out other processes. The file
// lock alone would do for both, but a second open of the lock file in one process would wait
// on the first through the poll, so the mutex comes first.
std::timed_mutex& processLock() {
    static std::timed_mutex lock;
    return lock;
}

// The names file itself is replaced by every write, so the lock lives on a file beside it
// that nobody replaces.
std::string lockPathFor(const std::string& path) {
    return path + ".lock";
}

constexpr auto kLockPoll = std::chrono::milliseconds(5);
// A writer only holds the lock for one small read and write; one that keeps it longer is stuck
// (a stopped process, a hung disk), and the engine's tick must not wait on it.
constexpr auto kEngineLockWaitLimit = std::chrono::milliseconds(500);

// How a writer waits for the locks.
class LockWait {
  public:
    // The desk's rename waits until the locks are free: the user's own title is not dropped
    // because the engine happened to be writing (its writes come back to back under load).
    static LockWait untilFree() { return LockWait(true, {}); }
    // The engine's write gives up at the limit, or once `stopRequested` answers true.
    static LockWait brief(StopCheck stopRequested) {
        return LockWait(false, std::move(stopRequested));
    }

    bool forever() const { return forever_; }
    bool isOver() const {
        return (stopRequested_ && stopRequested_()) ||
               std::chrono::steady_clock::now() >= giveUpAt_;
    }

  private:
    LockWait(bool forever, StopCheck stopRequested)
        : forever_(forever), stopRequested_(std::move(stopRequested)) {}
    bool forever_;
    StopCheck stopRequested_;
    std::chrono::steady_clock::time_point giveUpAt_ =
        std::chrono::steady_clock::now() + kEngineLockWaitLimit;
};

bool takeProcessLock(std::unique_lock<std::timed_mutex>& lock, const LockWait& wait) {
    if (wait.forever()) {
        lock.lock();
        return true;
    }
    while (!lock.try_lock_for(kLockPoll)) {
        if (wait.isOver()) return false;
    }
    return true;
}

// The file lock, or a lock that is not held (status cancelled) when a brief wait ended
// without it.
ExclusiveFileLock takeFileLock(const std::string& lockPath, const LockWait& wait) {
    if (wait.forever()) return ExclusiveFileLock::acquire(lockPath, kLockPoll);
    std::stop_source oneTry;  // a stop already requested makes each acquisition a single try
    oneTry.request_stop();
    for (;;) {
        ExclusiveFileLock lock =
            ExclusiveFileLock::acquire(lockPath, kLockPoll, oneTry.get_token());
        if (lock.status() != ExclusiveFileLock::Status::cancelled || wait.isOver()) return lock;
        std::this_thread::sleep_for(kLockPoll);
    }
}

// The file as a writer finds it. Only a missing file may be started afresh: one that is there
// but cannot be read or decoded may hold the user's titles, and saving over it would lose them.
struct FoundFile {
    bool present = false;
    std::optional<Persisted> persisted;  // set when present and decoded
};

FoundFile findFile(const std::string& path) {
    if (std::optional<Persisted> persisted = load(path)) return {true, std::move(persisted)};
    std::error_code error;
    const auto type = std::filesystem::symlink_status(path, error).type();
    return {type != std::filesystem::file_type::not_found, std::nullopt};
}

void makeFolderOf(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    errno = 0;
    if (folder.empty() || AppPaths::createMissingFolders(folder)) return;
    // Every step of the way was there already, so the last one is no folder.
    const int error = errno == 0 || errno == EEXIST ? ENOTDIR : errno;
    throw std::system_error(error, std::generic_category(), "no folder for " + path);
}

// Runs `change` on the file's titles (nothing for a missing file) while holding both locks.
// A failed save leaves the previous file.
template <typename Change>
WriteOutcome underLock(const std::string& path, const LockWait& wait, Change change) {
    std::unique_lock inProcess(processLock(), std::defer_lock);
    if (!takeProcessLock(inProcess, wait)) return WriteOutcome::lockBusy;
    makeFolderOf(path);
    const ExclusiveFileLock fileLock = takeFileLock(lockPathFor(path), wait);
    if (fileLock.status() == ExclusiveFileLock::Status::notOpened) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot open the lock file " + lockPathFor(path));
    }
    if (!fileLock.held()) return WriteOutcome::lockBusy;
    FoundFile found = findFile(path);
    if (found.present && !found.persisted) return WriteOutcome::fileNotDecoded;
    return change(std::move(found.persisted));
}

// Nothing for an entry that is not an object with a string title and a string source.
std::optional<Entry> decodeEntry(const Json& value) {
    try {
        json::expectObject(value, "names entry");
        return Entry{json::requireString(value, "title"), json::requireString(value, "source")};
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

}  // namespace

std::string defaultPath(bool installed) {
    const std::filesystem::path folder = AppPaths::applicationFolder();
    return ((installed ? folder : folder / AppPaths::kDevSubfolder) / fileName).string();
}

std::string encode(const Persisted& persisted) {
    Json names = Json::object();
    for (const auto& [sessionId, entry] : persisted.names) {
        names[sessionId] = Json{{"title", entry.title}, {"source", entry.source}};
    }
    const Json document{{"schema", persisted.schema},
                        {"generated_at", persisted.generatedAt},
                        {"names", std::move(names)}};
    return json::encode(document, /*pretty=*/false);
}

std::optional<Persisted> decode(const std::string& text) {
    try {
        const Json document = json::parse(text);
        json::expectObject(document, "names file");
        Persisted persisted;
        persisted.schema = json::requireString(document, "schema");
        persisted.generatedAt = json::requireString(document, "generated_at");
        for (const auto& [sessionId, value] : json::requireObject(document, "names").items()) {
            if (std::optional<Entry> entry = decodeEntry(value))
                persisted.names[sessionId] = *entry;
        }
        return persisted;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

std::optional<Persisted> load(const std::string& path, const FileSystem& fs) {
    const std::optional<std::string> text = readOutsideDocument(fs, path);
    if (!text) return std::nullopt;
    return decode(*text);
}

void save(const Persisted& persisted, const std::string& path) {
    writeFileAtomically(path, encode(persisted), 0600);
}

Names mergePreservingCustom(const Names& existing, const Names& incoming) {
    Names merged = incoming;
    for (auto& [sessionId, entry] : merged) {
        const auto kept = existing.find(sessionId);
        if (kept != existing.end() && kept->second.source == customSource &&
            entry.source != customSource) {
            entry = kept->second;
        }
    }
    return merged;
}

WriteOutcome writeEntry(const std::string& sessionId, const Entry& entry, double now,
                        const std::string& path) {
    return underLock(path, LockWait::untilFree(), [&](std::optional<Persisted> file) {
        Persisted next = file ? std::move(*file) : Persisted{};
        next.names[sessionId] = entry;
        next.generatedAt = iso8601::formatWithFraction(now);
        save(next, path);
        return WriteOutcome::written;
    });
}

WriteOutcome writeIfChanged(const Names& names, double now, const std::string& path,
                            const StopCheck& stopRequested) {
    return underLock(
        path, LockWait::brief(stopRequested), [&](const std::optional<Persisted>& file) {
            Names merged = mergePreservingCustom(file ? file->names : Names{}, names);
            if (file && file->names == merged) return WriteOutcome::unchanged;
            save(Persisted{schemaTag, iso8601::formatWithFraction(now), std::move(merged)}, path);
            return WriteOutcome::written;
        });
}

}  // namespace tolvin::NamesStore
