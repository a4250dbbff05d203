#pragma once

// What a cloud run leaves beside the closeout stores from its launch until its record is in
// its chat's store: enough for a later start of the program to end a run that its program's
// death left going, and to record it. "<store base>/.runs/<chat session id>.json", 0600.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_system.h"
#include "closeout/store/cloud_dispatch_record.h"

namespace tolvin {

namespace closeout_keys::run_file {
inline constexpr const char* kChatSessionId = "chatSessionId";
inline constexpr const char* kPid = "pid";
inline constexpr const char* kStartTicks = "startTicks";
inline constexpr const char* kRecord = "record";
inline constexpr const char* kOwnerPid = "ownerPid";
inline constexpr const char* kOwnerStartTicks = "ownerStartTicks";
}  // namespace closeout_keys::run_file

struct CloudRunFile {
    std::string chatSessionId;  // the chat being finished, whose store gets the record
    // The child and when it started (clock ticks since boot); absent until it runs.
    std::optional<std::int64_t> pid;
    std::optional<std::int64_t> startTicks;
    CloudDispatchRecord record;  // as it stood at the launch
    // The program that launched the run and when it started; absent in a file written before
    // runs named their program. A run whose program still runs is that program's own.
    std::optional<std::int64_t> ownerPid;
    std::optional<std::int64_t> ownerStartTicks;
    bool operator==(const CloudRunFile&) const = default;
};

// Why a run that its program's end cut short failed: the record's standard error.
inline constexpr std::string_view kQuitDuringFinish = "Tolvin quit during the finish";

namespace CloudRunFiles {

// The folder beside the chats' folders; no chat may be named so.
inline constexpr const char* kFolderName = ".runs";

// Nothing for a chat session id that is not a single safe path component.
std::optional<std::string> path(const std::string& storeBase, std::string_view chatSessionId);

// Atomically, the folder 0700 and the file 0600. Throws std::invalid_argument for an unsafe
// chat session id, std::system_error when it cannot be written.
void write(const CloudRunFile& run, const std::string& storeBase, const FileSystem& fm);

// Every run file's path, in name order; empty when there is no folder.
std::vector<std::string> list(const std::string& storeBase, const FileSystem& fm);

// The file's run; nothing when it cannot be read or does not decode.
std::optional<CloudRunFile> read(const std::string& path, const FileSystem& fm);

// Removes the chat's run file; nothing there is no error. Never throws.
void remove(const std::string& storeBase, std::string_view chatSessionId, const FileSystem& fm);

std::string encode(const CloudRunFile& run);
std::optional<CloudRunFile> decode(const std::string& bytes);

}  // namespace CloudRunFiles
}  // namespace tolvin
