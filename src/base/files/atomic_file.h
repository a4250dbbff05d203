#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

// Replaces `path` as a whole: a temporary file in the same folder, created with its final
// mode, written, fsynced and renamed over the target, so a reader sees the old file or the new
// one and never a torn write. Creates missing parent folders (mode 0700). Only a regular file
// (or a link to one) is replaced: a device, a pipe or a folder at `path` is refused. Throws
// std::system_error on failure, leaving the target untouched.
//
// `renameOnly` leaves out the fsync: a reader still sees the old file or the new one, but a
// crash of the machine may leave neither. For a file written again within seconds that nothing
// keeps across a restart (the feed, in a runtime folder that is often a tmpfs), where a sync
// every write costs more than the write.
enum class WriteDurability { synced, renameOnly };
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         mode_t mode = 0600, WriteDurability durability = WriteDurability::synced);

// The same with the bytes handed over in pieces: `produce` calls the function it is given with
// each piece in order. A file of many megabytes then never stands whole in memory, whose fresh
// pages cost more than the writing. What `produce` throws leaves the target untouched.
using BytesSink = std::function<void(std::string_view)>;
void writeFileAtomicallyInPieces(const std::filesystem::path& path,
                                 const std::function<void(const BytesSink&)>& produce,
                                 mode_t mode = 0600,
                                 WriteDurability durability = WriteDurability::synced);

// As writeFileAtomically, for a file that another program may replace meanwhile: once the bytes
// are written and synced, `stillWanted` is asked right before the rename, and when it says no
// the temporary is removed and the target left as it is. True when the file was replaced.
bool writeFileAtomicallyIf(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                           const std::function<bool()>& stillWanted);

// How many fsyncs writeFileAtomically has made in this process, so that tests can tell which
// writers ask for one.
std::uint64_t atomicWriteSyncCount();

// Why writeFileAtomically could not replace `path`, found without touching it: it exists and
// is not a regular file, or no file can be made in its folder (in the nearest folder that
// exists, when its own is still to be made). Nothing when it looks replaceable. For callers
// about to do long work before they write, so that they fail before the work, not after it.
std::optional<std::string> whyCannotReplace(const std::filesystem::path& path);

// The target whose temporary (left_temporaries.h) whyCannotReplace makes and removes at once in
// the folder it tries: a probe left by a kill in between is then swept like any temporary.
inline constexpr const char* kWriteCheckName = "tolvin-write-check";

}  // namespace tolvin
