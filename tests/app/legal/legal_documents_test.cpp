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

// The terms print the licence the repository is under; the two must not drift apart.
TEST(LegalDocuments, TheTermsPrintTheLicenceWordForWord) {
    const auto& fs = RealFileSystem::shared();
    const auto licence = fs.readFile(std::string(TOLVIN_SOURCE_ROOT) + "/LICENSE");
    ASSERT_TRUE(licence.has_value());
    const auto terms = LegalDocuments::loadMarkdown(LegalDocument::terms, fs,
                                                    {"/somewhere/build/tolvin", std::nullopt});
    ASSERT_TRUE(terms.has_value());
    // The licence's title is a heading in the terms; the rest is the same text.
    const std::string body = licence->substr(licence->find("Copyright"));
    EXPECT_NE(terms->find(body), std::string::npos);
    EXPECT_NE(terms->find("## MIT License\n"), std::string::npos);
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
