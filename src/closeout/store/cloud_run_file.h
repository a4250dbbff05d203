#pragma once

// What a cloud run leaves beside the closeout stores from its launch until its record is in
// its chat's store: enough for a later start of the program to end a run that its program's
// death left going, and to record it. "<store base>/.runs/<chat session id>.json", 0600.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
inline constexpr const char* kMark = "mark";
inline constexpr const char* kTranscriptPath = "transcriptPath";
inline constexpr const char* kTranscriptSize = "transcriptSize";
inline constexpr const char* kResultInode = "resultInode";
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
    // The value the child was started with in kRunMarkVariable: random, known only to this
    // program and the run file (0600, in a folder of the user's that is 0700). With the pid and
    // the start ticks it identifies the child launched, not a process that took its id nor one
    // that a file this program never wrote names. A process whose environment cannot be read
    // (another user's, one not dumpable) is never signalled, and neither is the process of a
    // file written before runs were marked, which holds none.
    std::optional<std::string> mark;
    // The chat's transcript the run closes, and its size in bytes when the run was launched:
    // what a run that ended after its program is graded against, and the offset its handoff
    // covers. Absent in a file written before runs kept them.
    std::optional<std::string> transcriptPath;
    std::optional<std::int64_t> transcriptSize;
    // The result file made for this run (CloudRunFolder::createResult), by its inode number: what
    // is found under its name later is the run's own output only when it is that very file, never
    // an envelope another run left there. Absent in a file written before runs kept it, and until
    // the child runs.
    std::optional<std::int64_t> resultInode;
    bool operator==(const CloudRunFile&) const = default;
};

// Why a run that its program's end cut short failed: the record's standard error.
inline constexpr std::string_view kQuitDuringFinish = "Tolvin quit during the finish";

// The environment variable a run's child is started with, holding the run's mark.
inline constexpr std::string_view kRunMarkVariable = "TOLVIN_CLOUD_RUN";

namespace CloudRunFiles {

// The folder beside the chats' folders; no chat may be named so.
inline constexpr const char* kFolderName = ".runs";

// A new mark: 128 random bits in hexadecimal. Throws std::system_error when the system gives
// no random bytes.
std::string newMark();
// The environment entry "TOLVIN_CLOUD_RUN=<mark>".
std::string markEntry(std::string_view mark);

// The folder's path.
std::string folder(const std::string& storeBase);
// Nothing for a chat session id that is not a single safe path component.
std::optional<std::string> path(const std::string& storeBase, std::string_view chatSessionId);
// The same, throwing std::invalid_argument for an unsafe chat session id.
std::string requirePath(const std::string& storeBase, std::string_view chatSessionId);
// Whether `name` is a run file's name: "<chat session id>.json", the id a safe path component.
bool isRunFileName(std::string_view name);

// The name of the file beside the run file that the run's claude writes its output envelope
// to, so that the envelope outlives a program that dies during the run:
// "<chat session id>.stdout".
std::string resultName(std::string_view chatSessionId);

// The name the program `pid` first writes a chat's run file under, beside it, before giving it
// the run file's name (CloudRunFolder::writeFirst): ".<chat session id>.json.<pid>.staged". No
// listing takes it for a run file, and no other program writes it at the same time.
std::string stagedName(std::string_view chatSessionId, pid_t pid);
// Whether `name` is such a name.
bool isStagedName(std::string_view name);

// Replaces the chat's run file atomically, the folder made 0700 (a link or another user's
// folder in its place is refused) and the file 0600. Throws std::invalid_argument for an
// unsafe chat session id, std::system_error when it cannot be written.
void write(const CloudRunFile& run, const std::string& storeBase, const FileSystem& fm);

std::string encode(const CloudRunFile& run);
std::optional<CloudRunFile> decode(const std::string& bytes);

}  // namespace CloudRunFiles
}  // namespace tolvin
