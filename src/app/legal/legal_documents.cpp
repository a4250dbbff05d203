/*
 * Picks title, failure sentence and file for one of the two legal texts. Loading looks up the path
 * first, and a file that is missing, unreadable or not valid UTF-8 gives the same empty result, so
 * a caller can't tell these cases apart.
 */
#include "app/legal/legal_documents.h"

#include "base/text/text.h"

namespace tolvin::shellapp::LegalDocuments {

std::string windowTitle(LegalDocument document) {
    return document == LegalDocument::terms ? "Tolvin Terms of Use" : "Tolvin Privacy Policy";
}

std::string failureText(LegalDocument document) {
    return document == LegalDocument::terms ? "the terms failed to load."
                                            : "the privacy policy failed to load.";
}

std::optional<std::string> path(LegalDocument document, const FileSystem& fs,
                                const InstallLayout& layout) {
    const auto& resource = document == LegalDocument::terms ? kTerms : kPrivacy;
    auto found = Paths::resourcePath(resource, layout, Paths::processEnvironment(), fs);
    // The lookup may name a path with no file behind it; that counts as not found.
    if (!found || !fs.exists(*found)) return std::nullopt;
    return found;
}

std::optional<std::string> loadMarkdown(LegalDocument document, const FileSystem& fs,
                                        const InstallLayout& layout) {
    const auto found = path(document, fs, layout);
    if (!found) return std::nullopt;
    auto bytes = fs.readFile(*found);
    if (!bytes || !text::isValidUtf8(*bytes)) return std::nullopt;
    return bytes;
}

}  // namespace tolvin::shellapp::LegalDocuments
