#include "status_line/transcript_answer_time.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/files/lines_from_end.h"
#include "base/files/open_folder.h"
#include "base/files/regular_file.h"
#include "base/json/line_parser.h"
#include "status_line/answers_read_back.h"
#include "status_line/service_answer_line.h"

namespace tolvin::TranscriptAnswerTime {
namespace {

static_assert(LinesFromEnd::kReadablePadding >= simdjson::SIMDJSON_PADDING);

// The first window read back from a file's end, each one back twice the one before up to
// LinesFromEnd's own: an answer mostly ends its file, followed by a line or two, and a session
// may have hundreds of sub-agent transcripts to look at.
constexpr std::size_t kFirstWindow = 4 * 1024;

// The parser grows to each longer line as it comes: most answers are a few kilobytes, and room
// taken at once for the longest would cost the run more than the parse.
constexpr std::size_t kParserRoom = 16 * 1024;

std::optional<std::int64_t> later(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    if (!a) return b;
    if (!b) return a;
    return std::max(*a, *b);
}

// Whether the answer's line belongs to a turn the user cut short while it streamed: Claude
// Code then passes the reading it held before that request, which the turn must not date.
bool cutShort(const ServiceAnswerLine::Mark& mark,
              const std::unordered_set<std::string>& interrupted) {
    return !mark.unendedMessageId.empty() && interrupted.contains(mark.unendedMessageId);
}

// When the newest answer stamped by `nowMs` gives its reading (AnswersReadBack), among the
// lines of the last window back that holds one: lines are written in order, but turns streamed
// side by side can land a little out of it. Their requests are read further back where they lie
// in earlier windows. Nothing when that window's answers are all stamped ahead of the clock.
// Lines are read from the last back, so that an interrupt is known before the turn it names.
std::optional<std::int64_t> newestAnswerIn(int fd, std::uint64_t size, std::int64_t nowMs,
                                           json::LineParser& parser) {
    LinesFromEnd lines(fd, size, kReadBackBytes, kFirstWindow, LinesFromEnd::kDefaultWindow);
    std::unordered_set<std::string> interrupted;
    AnswersReadBack answers(nowMs);
    bool answersRead = false;  // the window of the newest answers is read
    while (const auto window = lines.previous()) {
        bool anyAnswer = false;
        for (auto line = window->rbegin(); line != window->rend(); ++line) {
            ServiceAnswerLine::Mark mark =
                ServiceAnswerLine::read(parser, *line, true, nowMs, answers.wantsRequests());
            if (!mark.interruptedMessageId.empty()) {
                interrupted.insert(std::move(mark.interruptedMessageId));
            }
            const bool counts = !answersRead && mark.answeredAt && !cutShort(mark, interrupted);
            anyAnswer = anyAnswer || counts;
            answers.line(mark, counts);
        }
        answersRead = answersRead || anyAnswer;
        if (answersRead && answers.settled()) return answers.newest(false);
    }
    return answers.newest(size > kReadBackBytes);
}

std::int64_t millisecondsOf(const struct timespec& instant) {
    return static_cast<std::int64_t>(instant.tv_sec) * 1000 + instant.tv_nsec / 1'000'000;
}

struct SubagentFile {
    std::string name;
    std::int64_t changedAt = 0;  // ms
};

bool isSubagentTranscript(std::string_view name) {
    return name.starts_with("agent-") && name.ends_with(".jsonl");
}

// The folder's sub-agent transcripts that are regular files, the latest changed first; links
// are not followed.
std::vector<SubagentFile> subagentFilesIn(DIR* folder) {
    std::vector<SubagentFile> files;
    while (const dirent* entry = ::readdir(folder)) {
        if (!isSubagentTranscript(entry->d_name)) continue;
        struct stat info {};
        if (::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode)) {
            continue;
        }
        files.push_back({entry->d_name, millisecondsOf(info.st_mtim)});
    }
    std::sort(files.begin(), files.end(), [](const SubagentFile& a, const SubagentFile& b) {
        return a.changedAt > b.changedAt;
    });
    return files;
}

std::optional<std::int64_t> newestInSubagentFile(DIR* folder, const std::string& name,
                                                 std::int64_t nowMs, json::LineParser& parser) {
    const int fd =
        ::openat(::dirfd(folder), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    const OpenedRegularFile file(fd, 0);
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return newestAnswerIn(file.fd(), static_cast<std::uint64_t>(info.st_size), nowMs, parser);
}

// The newest answer of the session's sub-agents later than `known`. Every sub-agent transcript
// changed after the best answer found so far is read, the latest changed first: an answer is
// never later than its file's last change, but a file changes without one (a tool's result, a
// request going out), so the latest changed need not hold the latest answer.
std::optional<std::int64_t> newestOfSubagents(const std::string& transcriptPath,
                                              std::optional<std::int64_t> known, std::int64_t nowMs,
                                              json::LineParser& parser) {
    const std::filesystem::path transcript(transcriptPath);
    const OpenFolder folder = openFolderAt(
        AT_FDCWD, (transcript.parent_path() / transcript.stem() / "subagents").c_str());
    if (!folder) return std::nullopt;
    std::optional<std::int64_t> newest;
    for (const SubagentFile& file : subagentFilesIn(folder.get())) {
        const auto best = later(known, newest);
        if (best && file.changedAt <= *best) break;
        newest = later(newest, newestInSubagentFile(folder.get(), file.name, nowMs, parser));
    }
    return newest;
}

std::optional<std::int64_t> newestInTranscript(const std::string& path, std::int64_t nowMs,
                                               json::LineParser& parser) {
    // Not opened for whatever reason, refused a descriptor included, the time is unknown: the
    // status line still prints.
    const auto file = openRegularFileForReading(path).file;
    if (!file) return std::nullopt;
    return newestAnswerIn(file->fd(), static_cast<std::uint64_t>(file->sizeWhenOpened()), nowMs,
                          parser);
}

}  // namespace

std::optional<std::int64_t> newest(const std::string& transcriptPath, std::int64_t nowMs) {
    // A NUL byte would cut the path short and name another file.
    if (transcriptPath.find('\0') != std::string::npos) return std::nullopt;
    json::LineParser parser(kParserRoom);
    const auto own = newestInTranscript(transcriptPath, nowMs, parser);
    return later(own, newestOfSubagents(transcriptPath, own, nowMs, parser));
}

}  // namespace tolvin::TranscriptAnswerTime
