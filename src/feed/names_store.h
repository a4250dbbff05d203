#pragma once

// The names file, "names.json": every chat's display title and where it came from, written by
// the engine (its titles, merged with the file) and by the desk's rename (one title, always
// "custom"), read by the application. A title the user gave is never replaced by an engine
// title of another source, and a rename is never lost to the engine's merge: both writers hold
// one lock across load, merge and save, inside the process and between processes. A writer
// never saves over a file that is there but does not decode, and the engine's writer never
// waits long for the lock.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/files/file_system.h"

namespace tolvin::NamesStore {

struct Entry {
    std::string title;
    std::string source;  // "custom", "ai", "first_user" or "cwd"

    bool operator==(const Entry&) const = default;
};

using Names = std::map<std::string, Entry>;

inline constexpr const char* schemaTag = "tolvin.names.v0";
inline constexpr const char* cwdNameSource = "cwd";
inline constexpr const char* customSource = "custom";
inline constexpr const char* fileName = "names.json";

struct Persisted {
    std::string schema = schemaTag;
    std::string generatedAt;  // ISO 8601 with fraction, UTC
    Names names;

    bool operator==(const Persisted&) const = default;
};

// "<application folder>/names.json" for an installed program, "<application folder>/dev/
// names.json" for a build run from its build folder. The engine writes it and the application
// and the desk read and rename through it: every process asks here with its install test.
std::string defaultPath(bool installed);

// Compact JSON. Throws json::EncodeError (never for these texts, but the rule is the encoder's).
std::string encode(const Persisted& persisted);
// Nothing for text that is not JSON, nests too deep, or lacks one of the three document keys or
// has one of another type. An entry that is not an object with a string title and source is
// left out on its own, so that one bad entry does not cost every other title. The schema tag
// is kept as found, not judged.
std::optional<Persisted> decode(const std::string& text);

// The file, or nothing when it is missing, unreadable, larger than an outside document may be
// or does not decode. Takes no lock: the file is only ever replaced whole.
std::optional<Persisted> load(const std::string& path,
                              const FileSystem& fs = RealFileSystem::shared());

// Writes the file atomically, mode 0600 from the start, making its folder when missing.
// Throws std::system_error (or json::EncodeError). Takes no lock; the writers below hold it.
void save(const Persisted& persisted, const std::string& path);

// What a write did. Only `written` changed the file; a write that failed throws instead.
enum class WriteOutcome {
    written,
    unchanged,       // the file already held these titles
    lockBusy,        // another writer kept the lock past the wait, or the process is ending
    fileNotDecoded,  // the file is there but could not be read or decoded: left as it is
};

// Asked while a writer waits for the lock; true ends the wait (the process is shutting down).
using StopCheck = std::function<bool()>;

// `incoming`, except that an existing "custom" title stays over an incoming one of another
// source. Chats only in `existing` are dropped.
Names mergePreservingCustom(const Names& existing, const Names& incoming);

// The desk's rename: sets one chat's entry, keeping every other and the file's schema tag.
// Waits for another writer's lock until it is free. Anything but `written` leaves the file as
// it was. Throws std::system_error (or json::EncodeError) when the folder, the lock file or the
// save failed: the file is left as it was then too, and the caller says so.
WriteOutcome writeEntry(const std::string& sessionId, const Entry& entry, double now,
                        const std::string& path);

// The engine's titles, merged with the file's; writes only when the merged titles differ from
// the file's (or there is no file). Waits for another writer's lock half a second at most, and
// not once `stopRequested` answers true; after `lockBusy` the caller tries again later.
// Anything but `written` leaves the file as it was; throws as writeEntry does.
WriteOutcome writeIfChanged(const Names& names, double now, const std::string& path,
                            const StopCheck& stopRequested = {});

}  // namespace tolvin::NamesStore
