/*
 * Turns a working directory and session id into a transcript path, or searches the project folders
 * for it. transcriptPath builds the path without looking at the disk, so nothing need exist there;
 * the two searches ask the given FileSystem and return a path only where it reports one. Each
 * route checks the id before joining it to the root, so that a separator in it cannot lead
 * elsewhere.
 */
#include "closeout/cloud/transcript_locator.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/files/path_component.h"
#include "base/places/projects_root.h"
#include "base/text/text.h"
#include "closeout/grading/cited_paths.h"

namespace tolvin::TranscriptLocator {
namespace {

bool isHexDigitCharacter(std::string_view cluster) {
    if (cluster.size() == 1) {
        char c = cluster[0];
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    // Full-width digits and letters: a single code point U+FF10-FF19, U+FF21-FF26, U+FF41-FF46.
    char32_t c = text::firstCodePoint(cluster);
    // The length also excludes marks added to a full-width digit, which make the cluster longer.
    // An "a" with a two-byte accent is three bytes too, but its first code point lies outside the
    // ranges.
    bool single = cluster.size() == 3;  // every full-width form is three bytes in UTF-8
    return single && ((c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF26) ||
                      (c >= 0xFF41 && c <= 0xFF46));
}

}  // namespace

std::string defaultProjectsRoot(const FileSystem& fm) {
    return ProjectsRoot::ofThisProcess(fm);
}

std::string projectSlug(std::string_view cwd) {
    std::string slug;
    slug.reserve(cwd.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(cwd.data());
    const auto length = static_cast<std::int64_t>(cwd.size());
    std::int64_t offset = 0;
    while (offset < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);  // c < 0 for an ill-formed sequence, skipped whole
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // A negative c falls outside the ranges and becomes "-" as well. Different directories can
        // share a slug: "/a/b" and "/a-b" both give "-a-b".
        slug += kept ? static_cast<char>(c) : '-';
    }
    return slug;
}

bool isValidSessionId(std::string_view sessionId) {
    if (sessionId.empty() || !text::isValidUtf8(sessionId)) return false;
    bool valid = true;
    text::forEachGrapheme(sessionId, [&valid](std::string_view cluster) {
        if (cluster != "-" && !isHexDigitCharacter(cluster)) valid = false;
    });
    return valid;
}

std::variant<std::string, InvalidSessionId> transcriptPath(std::string_view cwd,
                                                           std::string_view sessionId,
                                                           const std::string& projectsRoot) {
    if (!isValidSessionId(sessionId)) return InvalidSessionId{std::string(sessionId)};
    return joinPath(joinPath(projectsRoot, projectSlug(cwd)), std::string(sessionId) + ".jsonl");
}

std::optional<std::string> findInAnyProject(std::string_view sessionId,
                                            const std::string& projectsRoot, const FileSystem& fm) {
    // Stricter than the check in the search it calls: a name such as "notes" stops here but would
    // pass there.
    if (!isValidSessionId(sessionId)) return std::nullopt;
    return findNamedInAnyProject(sessionId, projectsRoot, fm);
}

std::optional<std::string> findNamedInAnyProject(std::string_view sessionId,
                                                 const std::string& projectsRoot,
                                                 const FileSystem& fm) {
    if (!isSafePathComponent(sessionId)) return std::nullopt;
    std::optional<std::vector<std::string>> folders = fm.listDirectory(projectsRoot);
    if (!folders) return std::nullopt;
    // Sorted so that, when several folders hold the name, the same one wins whatever order the
    // listing came in.
    std::sort(folders->begin(), folders->end());
    const std::string fileName = std::string(sessionId) + ".jsonl";
    for (const std::string& folder : *folders) {
        std::string path = joinPath(joinPath(projectsRoot, folder), fileName);
        if (CitedPaths::existsAt(fm, path)) return path;
    }
    return std::nullopt;
}

}  // namespace tolvin::TranscriptLocator
