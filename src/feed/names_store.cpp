#include "feed/names_store.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/file_lock.h"
#include "base/iso8601.h"
#include "base/json_doc.h"
#include "base/whole_file.h"

namespace tolvin::NamesStore {

using json::Json;

namespace {

// Serialises this process's writers; the file lock below keeps out other processes. The file
// lock alone would do for both, but a second open of the lock file in one process would wait
// on the first through the poll, so the mutex comes first.
std::mutex& processLock() {
    static std::mutex lock;
    return lock;
}

// The names file itself is replaced by every write, so the lock lives on a file beside it
// that nobody replaces.
std::string lockPathFor(const std::string& path) {
    return path + ".lock";
}

constexpr auto kLockPoll = std::chrono::milliseconds(5);

// Runs `change` on the file's titles (or nothing) while holding both locks. A lock that cannot
// be taken means no write: the file stays as it is.
template <typename Change>
void underLock(const std::string& path, Change change) {
    const std::scoped_lock inProcess(processLock());
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty() && !AppPaths::createMissingFolders(folder.string())) return;
    ExclusiveFileLock fileLock = ExclusiveFileLock::acquire(lockPathFor(path), kLockPoll);
    if (!fileLock.held()) return;
    try {
        change(load(path));
    } catch (const std::exception&) {
        // A failed save leaves the previous file; the caller is not told.
    }
}

Entry decodeEntry(const Json& value) {
    json::expectObject(value, "names entry");
    return {json::requireString(value, "title"), json::requireString(value, "source")};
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
            persisted.names[sessionId] = decodeEntry(value);
        }
        return persisted;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

std::optional<Persisted> load(const std::string& path) {
    const std::optional<std::string> text = readWholeFile(path);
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

void writeEntry(const std::string& sessionId, const Entry& entry, double now,
                const std::string& path) {
    underLock(path, [&](std::optional<Persisted> file) {
        Persisted next = file ? std::move(*file) : Persisted{};
        next.names[sessionId] = entry;
        next.generatedAt = iso8601::formatWithFraction(now);
        save(next, path);
    });
}

void writeIfChanged(const Names& names, double now, const std::string& path) {
    underLock(path, [&](const std::optional<Persisted>& file) {
        Names merged = mergePreservingCustom(file ? file->names : Names{}, names);
        if (file && file->names == merged) return;
        save(Persisted{schemaTag, iso8601::formatWithFraction(now), std::move(merged)}, path);
    });
}

}  // namespace tolvin::NamesStore
