#pragma once

// The hidden-chats file, "hidden-sessions.json": the session ids the user hid from the desk's
// main list. Only the desk reads and writes it, on the main thread. A file that is missing or
// does not decode reads as no hidden chats and stays as it is until the next change replaces
// it.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/files/file_system.h"

namespace tolvin::desk::DeskHiddenStore {

inline constexpr const char* kSchemaTag = "tolvin.hidden.v0";
inline constexpr const char* kSchemaKey = "schema";
inline constexpr const char* kGeneratedAtKey = "generated_at";
inline constexpr const char* kHiddenKey = "hidden";

using HiddenSet = std::set<std::string>;

struct Persisted {
    std::string schema = kSchemaTag;  // not judged when reading
    std::string generated_at;         // ISO 8601, UTC, whole seconds; not read back
    std::vector<std::string> hidden;  // ascending when written
    bool operator==(const Persisted&) const = default;
};

// Compact JSON with the keys in field order.
std::string encode(const Persisted& persisted);
// Nothing unless all three keys are present with their types.
std::optional<Persisted> decode(const std::string& text);

// Never fails: anything unreadable (or oversized) gives the empty set.
HiddenSet load(const std::string& path, const FileSystem& fs = RealFileSystem::shared());
// Writes the ids in ascending order, atomically, mode 0600, making missing folders. Throws
// std::system_error; the old file stays whole then.
void save(const HiddenSet& hidden, double now, const std::string& path);
// Saves only when the file's set differs; swallows every error.
void writeIfChanged(const HiddenSet& hidden, double now, const std::string& path);

}  // namespace tolvin::desk::DeskHiddenStore
