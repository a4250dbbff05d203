#include "closeout/cloud/transcript_locator.h"

#include <algorithm>

#include "base/text.h"

namespace tolvin::TranscriptLocator {
namespace {

bool isHexDigitCharacter(std::string_view cluster) {
    if (cluster.size() == 1) {
        char c = cluster[0];
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    // Full-width digits and letters: a single code point U+FF10-FF19, U+FF21-FF26, U+FF41-FF46.
    char32_t c = text::firstCodePoint(cluster);
    bool single = cluster.size() == 3;  // every full-width form is three bytes in UTF-8
    return single && ((c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF26) ||
                      (c >= 0xFF41 && c <= 0xFF46));
}

}  // namespace

std::string defaultProjectsRoot(const FileSystem& fm) {
    return joinPath(joinPath(fm.homeDirectory(), ".claude"), "projects");
}

std::string projectSlug(std::string_view cwd) {
    std::string slug(cwd);
    std::replace(slug.begin(), slug.end(), '/', '-');
    std::replace(slug.begin(), slug.end(), '.', '-');
    std::replace(slug.begin(), slug.end(), ' ', '-');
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

}  // namespace tolvin::TranscriptLocator
