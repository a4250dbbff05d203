// Finding a chat's repository root in the head of its transcript, once per transcript.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "base/files/regular_file.h"
#include "base/files/whole_file.h"
#include "base/json/json_strict.h"
#include "base/text/text.h"
#include "closeout/engine/closeout_engine.h"

namespace tolvin::CloseoutEngine {
namespace {

// fromBoundedHeadRead tests the limit before each read, not after, so the buffer can pass it by
// part of a block: seven full blocks make 57344 bytes and allow an eighth, and 65536 then stops
// the loop.
constexpr std::size_t kHeadReadSize = 8192;
constexpr std::size_t kHeadReadLimit = 65535;

std::mutex& cacheLock() {
    // Allocated once and left undeleted, like the map below, so that a thread still running at
    // exit does not meet a destroyed object.
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

std::unordered_map<std::string, std::string>& cache() {
    static auto* const roots = new std::unordered_map<std::string, std::string>();
    return *roots;
}

// The first non-empty "cwd" string of the first `maxLines` non-empty lines that are JSON
// objects.
std::optional<std::string> findCwd(std::string_view text, std::size_t maxLines) {
    simdjson::dom::parser parser = json::makeParser();
    std::size_t examined = 0;
    std::size_t start = 0;
    // The bound is inclusive: a last line without a newline sets start to size + 1 and ends the
    // loop, while a final newline gives one more empty line, which is skipped.
    while (start <= text.size() && examined < maxLines) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        // Counted before parsing, so a line that is not a JSON object still uses up one of
        // maxLines; an empty line does not.
        ++examined;
        simdjson::dom::object object;
        simdjson::padded_string padded(line);
        if (parser.parse(padded).get_object().get(object)) continue;
        std::optional<std::string_view> cwd;
        if (json::readString(object, "cwd", cwd) && cwd && !cwd->empty()) {
            return std::string(*cwd);
        }
    }
    return std::nullopt;
}

struct HeadRead {
    std::optional<std::string> found;
    bool boundTruncated = false;
};

HeadRead fromBoundedHeadRead(const std::string& path, std::size_t maxLines) {
    // Not opened for whatever reason, the folder is not known now; it is looked for again.
    const std::optional<OpenedRegularFile> file = openRegularFileForReading(path).file;
    if (!file) return {};
    std::string buffer;
    std::size_t newlines = 0;
    bool truncated = false;
    char block[kHeadReadSize];
    for (;;) {
        // Blank lines count towards newlines here but not in findCwd, so this can stop before
        // maxLines usable lines were read. That is why repoRoot looks in the whole file when
        // truncated is set and nothing was found.
        if (buffer.size() > kHeadReadLimit || newlines >= maxLines) {
            truncated = true;
            break;
        }
        ssize_t got = ::read(file->fd(), block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        newlines += static_cast<std::size_t>(std::count(block, block + got, '\n'));
        buffer.append(block, static_cast<std::size_t>(got));
    }
    // The last block can end inside a multibyte character, hence the repair before parsing.
    return {findCwd(text::repairUtf8(buffer), maxLines), truncated};
}

std::optional<std::string> fromWholeFileRead(const std::string& path, std::size_t maxLines) {
    std::optional<std::string> bytes = readWholeFile(path);
    if (!bytes || !text::isValidUtf8(*bytes)) return std::nullopt;
    return findCwd(*bytes, maxLines);
}

}  // namespace

// The lock is not held while the file is read, so two threads may both search the same transcript;
// emplace then keeps the first entry. Only a found root is stored: after a miss the next call
// reads again.
std::optional<std::string> repoRoot(const std::string& transcriptPath, std::size_t maxLines) {
    {
        std::lock_guard lock(cacheLock());
        auto it = cache().find(transcriptPath);
        if (it != cache().end()) return it->second;
    }
    HeadRead head = fromBoundedHeadRead(transcriptPath, maxLines);
    std::optional<std::string> found = head.found;
    if (!found && head.boundTruncated) found = fromWholeFileRead(transcriptPath, maxLines);
    if (!found) return std::nullopt;
    std::lock_guard lock(cacheLock());
    cache().emplace(transcriptPath, *found);
    return found;
}

}  // namespace tolvin::CloseoutEngine
