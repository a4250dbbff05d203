#pragma once

// The terms of use and the privacy policy: where their Markdown files are found ("TERMS.md"
// and "PRIVACY.md" among the installed resources, or in the checkout for a build run from its
// folder), their text, and the window's titles and failure sentences for each.

#include <optional>
#include <string>

#include "app/shell/install_layout.h"
#include "app/shell/resources.h"
#include "base/files/file_system.h"

namespace tolvin::shellapp {

enum class LegalDocument { terms, privacy };

namespace LegalDocuments {

inline constexpr const char* kUntitledWindow = "Tolvin";
inline constexpr Paths::Resource kTerms{"TERMS.md", "src/app/legal/resources/TERMS.md"};
inline constexpr Paths::Resource kPrivacy{"PRIVACY.md", "src/app/legal/resources/PRIVACY.md"};

// "Tolvin Terms of Use", "Tolvin Privacy Policy".
std::string windowTitle(LegalDocument document);
// "the terms failed to load.", "the privacy policy failed to load.".
std::string failureText(LegalDocument document);

std::optional<std::string> path(LegalDocument document, const FileSystem& fs,
                                const InstallLayout& layout = InstallLayout::ofThisProcess());
// The whole file when it is found, readable and UTF-8; nothing otherwise.
std::optional<std::string> loadMarkdown(
    LegalDocument document, const FileSystem& fs,
    const InstallLayout& layout = InstallLayout::ofThisProcess());

}  // namespace LegalDocuments

}  // namespace tolvin::shellapp
