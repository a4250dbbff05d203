// Prints where the application's resource lookup leads from wherever this program lies, one
// "name=value" line each; the install check copies it into an installed bin folder to see
// what an installed `tolvin` would find. Built for the tests only, never installed.

#include <cstdio>
#include <optional>
#include <string>

#include "app/shell/install_layout.h"
#include "app/legal/legal_documents.h"
#include "app/shell/paths.h"
#include "app/shell/resources.h"

namespace {

void print(const char* name, const std::optional<std::string>& value) {
    std::printf("%s=%s\n", name, value.value_or("").c_str());
}

}  // namespace

int main() {
    using namespace tolvin;
    using namespace tolvin::shellapp;
    const auto& fs = RealFileSystem::shared();
    const InstallLayout layout = InstallLayout::ofThisProcess();
    std::printf("installed=%d\n", layout.isInstalled() ? 1 : 0);
    print("resources", layout.resourceFolder());
    print("board", Paths::boardHTMLPath(fs, layout));
    print("statement", Paths::statementHTMLPath(fs, layout));
    print("relaunch", Paths::resurrectionAgentScriptPath(fs, layout));
    print("terms", LegalDocuments::path(LegalDocument::terms, fs, layout));
    print("privacy", LegalDocuments::path(LegalDocument::privacy, fs, layout));
    print("names", Paths::namesJSONPath());
    print("desk_marker", Paths::deskOpenMarkerPath());
    return 0;
}
