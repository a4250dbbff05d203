#include "status_line/transcript_answer_time.h"

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <string_view>

#include "base/files/line_reader.h"
#include "base/files/regular_file.h"
#include "base/json/json_strict.h"
#include "base/json/line_parser.h"
#include "base/numbers/saturating.h"
#include "base/time/iso8601.h"

namespace tolvin::TranscriptAnswerTime {
namespace {

static_assert(LineReader::kReadablePadding >= simdjson::SIMDJSON_PADDING);

// The parser grows to each longer line as it comes: most answers are a few kilobytes, and room
// taken at once for the longest would cost the run more than the parse.
constexpr std::size_t kParserRoom = 16 * 1024;

// The line's instant when it is an assistant turn; nothing for any other line, or one that is
// not whole JSON (the tool may still be writing it).
std::optional<std::int64_t> assistantTurnAt(json::LineParser& parser, std::string_view line) {
    // Most lines are tool output and the user's; only a line naming the role is parsed.
    if (line.find("\"assistant\"") == std::string_view::npos) return std::nullopt;
    json::object object;
    if (parser.parse(line, true).get_object().get(object) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    std::optional<std::string_view> type;
    std::optional<std::string_view> timestamp;
    if (!json::readString(object, "type", type) || type != "assistant" ||
        !json::readString(object, "timestamp", timestamp) || !timestamp) {
        return std::nullopt;
    }
    const auto seconds = iso8601::parse(*timestamp);
    if (!seconds) return std::nullopt;
    return checkedInt64(std::round(*seconds * 1000.0));
}

// The newest assistant turn among the lines that start in [begin, size).
std::optional<std::int64_t> newestTurnFrom(const std::string& path, std::uint64_t begin,
                                           std::uint64_t size) {
    auto reader = LineReader::openRange(path, begin, std::numeric_limits<std::uint64_t>::max(),
                                        size, kTailBytes);
    if (!reader) return std::nullopt;
    reader->limitLineLength(kTailBytes);
    json::LineParser parser(kParserRoom);
    std::optional<std::int64_t> newest;
    while (const auto line = reader->nextLine()) {
        const auto at = assistantTurnAt(parser, *line);
        if (at && (!newest || *at > *newest)) newest = at;
    }
    return newest;
}

std::int64_t millisecondsOf(const struct timespec& instant) {
    return static_cast<std::int64_t>(instant.tv_sec) * 1000 + instant.tv_nsec / 1'000'000;
}

}  // namespace

std::optional<std::int64_t> newest(const std::string& path) {
    struct stat info {};
    {
        const auto file = openRegularFileForReading(path);
        if (!file || ::fstat(file->fd(), &info) != 0) return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t begin = size > kTailBytes ? size - kTailBytes : 0;
    if (const auto turn = newestTurnFrom(path, begin, size)) return turn;
    return millisecondsOf(info.st_mtim);
}

}  // namespace tolvin::TranscriptAnswerTime
