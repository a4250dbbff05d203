#include "app/desk/desk_session_locator.h"

#include <map>
#include <mutex>

#include "base/json/json_doc.h"
#include "base/files/line_reader.h"
#include "base/processes/resource_failure.h"
#include "closeout/cloud/transcript_locator.h"

namespace tolvin::desk::DeskSessionLocator {
namespace {

// The head of a transcript is small; a whole chunk of the default size would read a megabyte
// of a file that may be hundreds of them.
constexpr std::size_t kHeadChunkBytes = 64 * 1024;
// A first line longer than this (a pasted file, an image) is skipped, not held.
constexpr std::size_t kMaxHeadLineBytes = std::size_t{64} << 20;

std::mutex& cacheLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, std::string>& cache() {
    static std::map<std::string, std::string> roots;
    return roots;
}

std::optional<std::string> cwdOf(std::string_view line) {
    try {
        const json::Json object = json::parse(std::string(line));
        if (!object.is_object()) return std::nullopt;
        const auto cwd = object.find("cwd");
        if (cwd == object.end() || !cwd->is_string()) return std::nullopt;
        std::string root = cwd->get<std::string>();
        // Only an absolute folder: a relative one would start a terminal or reach a file
        // manager's command line relative to wherever the desk runs, or read as an option.
        if (root.empty() || root.front() != '/') return std::nullopt;
        return root;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> readHeadForRepoRoot(const std::string& transcriptPath,
                                               std::size_t maxLines) {
    auto reader = LineReader::open(transcriptPath, kHeadChunkBytes);
    if (!reader) return std::nullopt;
    reader->limitLineLength(kMaxHeadLineBytes);
    std::size_t seen = 0;
    while (seen < maxLines) {
        const auto line = reader->nextLine();
        if (!line) break;
        if (line->empty()) continue;
        ++seen;
        if (auto root = cwdOf(*line)) return root;
    }
    return std::nullopt;
}

// Refused a descriptor or memory, the root is not known now: nothing is cached, and the next ask
// reads again.
std::optional<std::string> readRepoRoot(const std::string& transcriptPath, std::size_t maxLines) {
    try {
        return readHeadForRepoRoot(transcriptPath, maxLines);
    } catch (const std::exception& error) {
        if (isResourceFailure(error)) return std::nullopt;
        throw;
    }
}

}  // namespace

std::optional<std::string> transcriptPath(std::string_view sessionId, const std::string& root,
                                          const FileSystem& fm) {
    return TranscriptLocator::findNamedInAnyProject(sessionId, root, fm);
}

std::optional<std::string> repoRoot(const std::string& transcriptPath, std::size_t maxLines) {
    {
        const std::scoped_lock lock(cacheLock());
        const auto kept = cache().find(transcriptPath);
        if (kept != cache().end()) return kept->second;
    }
    // Read without the lock: two misses for one path may both read and store the same root.
    auto root = readRepoRoot(transcriptPath, maxLines);
    if (root) {
        const std::scoped_lock lock(cacheLock());
        cache().insert_or_assign(transcriptPath, *root);
    }
    return root;
}

std::optional<Located> locate(std::string_view sessionId, const std::string& root,
                              const FileSystem& fm) {
    auto transcript = transcriptPath(sessionId, root, fm);
    if (!transcript) return std::nullopt;
    auto repo = repoRoot(*transcript);
    if (!repo) return std::nullopt;
    return Located{std::move(*transcript), std::move(*repo)};
}

}  // namespace tolvin::desk::DeskSessionLocator
