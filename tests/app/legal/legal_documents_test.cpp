#include "app/legal/legal_documents.h"

#include <gtest/gtest.h>

#include "app/legal/legal_markdown.h"
#include "support/temp_dir.h"

namespace tolvin::shellapp {
namespace {

using testing::TempDir;

TEST(LegalDocuments, TitlesAndFailureSentences) {
    EXPECT_EQ(LegalDocuments::windowTitle(LegalDocument::terms), "Tolvin Terms of Use");
    EXPECT_EQ(LegalDocuments::windowTitle(LegalDocument::privacy), "Tolvin Privacy Policy");
    EXPECT_EQ(LegalDocuments::failureText(LegalDocument::terms), "the terms failed to load.");
    EXPECT_EQ(LegalDocuments::failureText(LegalDocument::privacy),
              "the privacy policy failed to load.");
}

TEST(LegalDocuments, ABuildRunFromItsFolderShowsTheCheckoutsDocuments) {
    const auto& fs = RealFileSystem::shared();
    const InstallLayout notInstalled{"/somewhere/build/tolvin", std::nullopt};
    for (auto document : {LegalDocument::terms, LegalDocument::privacy}) {
        const auto text = LegalDocuments::loadMarkdown(document, fs, notInstalled);
        ASSERT_TRUE(text.has_value());
        const auto runs = LegalMarkdownRenderer::render(*text);
        ASSERT_TRUE(runs.has_value());
        EXPECT_EQ(runs->front().kind, LegalBlockKind::title);
    }
}

TEST(LegalDocuments, AnInstalledProgramReadsOnlyItsOwnGoodFiles) {
    TempDir dir;
    const auto& fs = RealFileSystem::shared();
    dir.write("usr/bin/tolvin", "");
    dir.write("usr/share/tolvin/TERMS.md", "# Terms\n");
    dir.write("usr/share/tolvin/PRIVACY.md", "caf\xE9");  // Latin-1, not UTF-8
    const auto layout = InstallLayout::of(dir.str() + "/usr/bin/tolvin", fs);
    ASSERT_TRUE(layout.isInstalled());
    EXPECT_EQ(LegalDocuments::loadMarkdown(LegalDocument::terms, fs, layout), "# Terms\n");
    EXPECT_EQ(LegalDocuments::loadMarkdown(LegalDocument::privacy, fs, layout), std::nullopt);
    std::filesystem::remove(dir.path() / "usr/share/tolvin/TERMS.md");
    EXPECT_EQ(LegalDocuments::loadMarkdown(LegalDocument::terms, fs, layout), std::nullopt);
}

}  // namespace
}  // namespace tolvin::shellapp
