/*
 * Gathers the paths a closeout cites and judges each one against the file system. Citations come
 * out of collect as plain strings, and judge takes them one at a time, stopping at the first form
 * that exists. Each disk test uses a canonical path and goes through existsAt or folderAt, which
 * turn away a NUL byte before the file system is asked.
 */
#include "closeout/grading/cited_paths.h"

#include "base/text/text.h"
#include "closeout/grading/path_canon.h"

namespace tolvin::CitedPaths {
namespace {

// Tied to the position in requiredSections: reordering that array would make collect read another
// section.
constexpr std::string_view kFilesTouched = CloseoutDocument::requiredSections[3];

bool holdsNul(const std::string& path) {
    return path.find('\0') != std::string::npos;
}

}  // namespace

bool existsAt(const FileSystem& fm, const std::string& path) {
    return !holdsNul(path) && fm.exists(path);
}

bool folderAt(const FileSystem& fm, const std::string& path) {
    return !holdsNul(path) && fm.isDirectory(path);
}

std::vector<std::string> trimmedLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The test is <= so that a start equal to the size still ends cleanly: "a\n" gives "a", then
    // an empty last line, which is dropped.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text::trimSpacesAndTabs(text.substr(start, end - start));
        if (!line.empty()) lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> collect(const CloseoutDocument& document) {
    std::vector<std::string> citations;
    if (auto body = CloseoutDocument::section(kFilesTouched, document.handoff)) {
        citations = trimmedLines(*body);
    }
    for (const DocUpdate& update : document.doc_updates) {
        std::string_view path = text::trimSpacesAndTabs(update.path);
        if (!path.empty()) citations.emplace_back(path);
    }
    return citations;
}

Judgement judge(const std::string& citation, std::string_view root, const FileSystem& fm) {
    // The outcome starts as present, so the early returns below report success without setting it.
    Judgement judgement;
    judgement.canonical = PathCanon::canonicalize(citation, root, fm);
    if (judgement.canonical) {
        ++judgement.testedPaths;
        if (existsAt(fm, *judgement.canonical)) return judgement;
    }

    // "src/gen//" is retried as "src/gen", and only a directory satisfies this form.
    std::string_view folder = citation;
    while (folder.ends_with('/')) folder.remove_suffix(1);
    if (folder.size() != citation.size()) {
        if (auto canonical = PathCanon::canonicalize(folder, root, fm)) {
            ++judgement.testedPaths;
            if (folderAt(fm, *canonical)) return judgement;
        }
    }

    std::vector<std::string> tokens = PathCanon::extractPathTokens(citation);
    if (tokens.empty()) {
        // The canonical path, if there was one, stays in the judgement; grounding needs it to
        // grade the citation.
        judgement.outcome = Judgement::Outcome::missingWhole;
        return judgement;
    }
    for (const std::string& token : tokens) {
        // Counted before resolving, so a token without a canonical path counts too. A whole line
        // that resolves but is absent, followed by two tokens, gives 3.
        ++judgement.testedPaths;
        auto canonical =
            PathCanon::canonicalize(PathCanon::tildeReattached(token, citation), root, fm);
        if (canonical && existsAt(fm, *canonical)) continue;
        judgement.missingTokens.push_back(MissingToken{token, canonical});
    }
    if (!judgement.missingTokens.empty()) judgement.outcome = Judgement::Outcome::missingTokens;
    return judgement;
}

}  // namespace tolvin::CitedPaths
