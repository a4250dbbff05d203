#pragma once

// The temporaries of the atomic writer (atomic_file.h): "." + the target's file name + "." +
// six characters that mkstemp picks, beside the target. A writer killed between making one and
// renaming it over the target leaves it behind, and nothing else ever removes it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

// The name every temporary of `targetName` (a file name) starts with.
std::string temporaryPrefixFor(std::string_view targetName);
// How many characters mkstemp adds after the prefix.
inline constexpr std::size_t kTemporaryUniqueLength = 6;

// The file name the temporary `name` was to become, or nothing when `name` is not such a
// temporary.
std::optional<std::string_view> temporaryTarget(std::string_view name);

// A writer changes its temporary with every piece it writes and renames it as soon as the last
// is written: one unchanged for this long is a killed writer's, not a running one's.
inline constexpr std::chrono::seconds kLeftTemporaryAge = std::chrono::minutes(1);

// Removes from `folder` (not below it) each temporary whose target `isOurs` accepts and that
// has been unchanged for at least `unchangedFor`. Only regular files of this process's user go;
// nothing is followed through a symbolic link, the folder itself included. A folder that is
// missing or cannot be read is left as it is. Answers how many went.
std::size_t removeLeftTemporaries(const std::filesystem::path& folder,
                                  const std::function<bool(std::string_view target)>& isOurs,
                                  std::chrono::seconds unchangedFor = kLeftTemporaryAge);

// The same in `folder` with `isOurs`, and in each folder directly inside it with
// `isOursInside`: for a folder of folders whose names nobody knows in advance, such as one per
// chat. Each is opened from the one above it and none through a symbolic link, so a link at
// `folder` or inside it is left as it is, and so is all it leads to.
std::size_t removeLeftTemporariesWithSubfolders(
    const std::filesystem::path& folder, const std::function<bool(std::string_view target)>& isOurs,
    const std::function<bool(std::string_view target)>& isOursInside,
    std::chrono::seconds unchangedFor = kLeftTemporaryAge);

// As removeLeftTemporaries, for each file of `folder` whose whole name `isLeft` accepts: for
// what a writer leaves under names of its own, besides the atomic writer's temporaries.
std::size_t removeLeftFiles(const std::filesystem::path& folder,
                            const std::function<bool(std::string_view name)>& isLeft,
                            std::chrono::seconds unchangedFor = kLeftTemporaryAge);

// The temporaries of `path` alone, however fresh. Only for a caller that knows no writer of
// `path` is running (it holds the lock they all take): a running writer's temporary would go
// too.
void removeLeftTemporaries(const std::filesystem::path& path);

}  // namespace tolvin
