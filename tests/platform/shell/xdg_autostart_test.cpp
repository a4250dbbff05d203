/*
 * Checks the login entry kept as a desktop file in an autostart folder: its text, its life from
 * registering to unregistering, and who may change it. Each item is built from a folder and an
 * executable path, and its status is read from the file on disk, so a test can write that file by
 * hand or let two items share one folder. `DesktopEntry::render` gives the expected contents for
 * the registration tests.
 */
#include "platform/shell/xdg_autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/file_inspection.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using shellapp::LaunchAtLoginStatus;
using shellapp::OperationResult;
using testing::contentsOf;
using testing::TempDir;

TEST(DesktopEntry, ExecArgumentQuotingAndEscaping) {
    EXPECT_EQ(DesktopEntry::quoteExecArgument("/usr/bin/tolvin"), "\"/usr/bin/tolvin\"");
    // Two layers of escaping apply. Quoting puts a backslash before `"`, `$` and the backtick, and
    // the string rules of desktop files then double that backslash, so `"` ends up as `\\"`. A `%`
    // would start a field code and is doubled instead.
    EXPECT_EQ(DesktopEntry::quoteExecArgument("/a b/\"$`%"), "\"/a b/\\\\\"\\\\$\\\\`%%\"");
    // One backslash becomes two by quoting and four by the string escaping.
    EXPECT_EQ(DesktopEntry::quoteExecArgument("a\\b"), "\"a\\\\\\\\b\"");
    EXPECT_EQ(DesktopEntry::render("/usr/bin/tolvin"),
              "[Desktop Entry]\nType=Application\nName=Tolvin\nExec=\"/usr/bin/tolvin\"\n"
              "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
}

TEST(XdgAutostartLaunchAtLogin, RegisterWritesTheEntryAndUnregisterRemovesIt) {
    TempDir dir;
    // The autostart folder does not exist yet, so registering has to create it.
    XdgAutostartLaunchAtLogin item(dir.str() + "/autostart", "/usr/bin/tolvin");
    EXPECT_EQ(item.currentStatus(), LaunchAtLoginStatus::disabled);
    EXPECT_EQ(item.registerItem(), OperationResult::success());
    EXPECT_EQ(item.entryPath(), dir.str() + "/autostart/tolvin.desktop");
    EXPECT_EQ(contentsOf(item.entryPath()), DesktopEntry::render("/usr/bin/tolvin"));
    EXPECT_EQ(item.currentStatus(), LaunchAtLoginStatus::enabled);
    EXPECT_EQ(item.unregisterItem(), OperationResult::success());
    EXPECT_EQ(item.currentStatus(), LaunchAtLoginStatus::disabled);
    // Removing an entry that is already gone counts as success.
    EXPECT_EQ(item.unregisterItem(), OperationResult::success());
}

TEST(XdgAutostartLaunchAtLogin, AnEntryTheUserSwitchedOffReadsAsDisabled) {
    TempDir dir;
    XdgAutostartLaunchAtLogin item(dir.str(), "/usr/bin/tolvin");
    // Either key alone switches the entry off, so each file carries just one of them.
    for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        dir.write("tolvin.desktop", std::string("[Desktop Entry]\n") + off + "\n");
        EXPECT_EQ(item.currentStatus(), LaunchAtLoginStatus::disabled) << off;
    }
}

TEST(XdgAutostartLaunchAtLogin, ADevelopmentBuildNeitherRepointsNorRemovesAnotherBuildsEntry) {
    TempDir dir;
    XdgAutostartLaunchAtLogin installed(dir.str(), "/usr/bin/tolvin");
    // Both items use the same folder and therefore the same entry file; the executable inside
    // tells whose it is.
    XdgAutostartLaunchAtLogin development(dir.str(), "/home/dev/tolvin/build/tolvin",
                                          /*mayReplaceAnother=*/false);
    ASSERT_EQ(installed.registerItem(), OperationResult::success());
    // Both calls run, in this order, while the list is built and before the first pass of the
    // loop, so the contents are compared after both attempts.
    for (const auto& result : {development.registerItem(), development.unregisterItem()}) {
        EXPECT_FALSE(result.succeeded);
        EXPECT_NE(result.reason.find("another build"), std::string::npos) << result.reason;
        EXPECT_EQ(contentsOf(installed.entryPath()), DesktopEntry::render("/usr/bin/tolvin"));
    }

    // Its own entry, or none, it writes and removes; an installed build takes any entry over.
    ASSERT_EQ(installed.unregisterItem(), OperationResult::success());
    EXPECT_EQ(development.registerItem(), OperationResult::success());
    // The second registration meets the development build's own entry, which it may rewrite.
    EXPECT_EQ(development.registerItem(), OperationResult::success());
    // This item was built without the last argument, and its default lets it replace the
    // development build's entry.
    EXPECT_EQ(installed.registerItem(), OperationResult::success());
    EXPECT_EQ(contentsOf(installed.entryPath()), DesktopEntry::render("/usr/bin/tolvin"));
    // The entry now names the installed build again, so the development build is refused once
    // more.
    EXPECT_FALSE(development.unregisterItem().succeeded);
    EXPECT_EQ(installed.unregisterItem(), OperationResult::success());
    EXPECT_EQ(development.unregisterItem(), OperationResult::success()) << "nothing to remove";
}

// Desktop entries are UTF-8 text, and session readers reject a file that is not: an entry
// that would never start anything is refused with a reason instead.
TEST(XdgAutostartLaunchAtLogin, AnExecutablePathThatIsNotUtf8IsRefused) {
    TempDir dir;
    // The byte e9 followed by `/` is not valid UTF-8.
    XdgAutostartLaunchAtLogin item(dir.str(), "/opt/caf\xe9/bin/tolvin");
    const auto result = item.registerItem();
    EXPECT_FALSE(result.succeeded);
    EXPECT_FALSE(result.reason.empty());
    // No enabled entry is left behind by the refused registration.
    EXPECT_EQ(item.currentStatus(), LaunchAtLoginStatus::disabled);
}

// The autostart folder is the user's, shared with every other program, and often a link into
// a dotfiles checkout: it is used as it is, neither refused nor made private.
TEST(XdgAutostartLaunchAtLogin, TheUsersOwnAutostartFolderIsUsedAsItIs) {
    TempDir dir;
    std::filesystem::create_directories(dir.str() + "/dotfiles/autostart");
    ::chmod((dir.str() + "/dotfiles/autostart").c_str(), 0755);
    // The name `autostart` exists only as a link, so the entry written through it must turn up in
    // the dotfiles folder.
    std::filesystem::create_directory_symlink(dir.str() + "/dotfiles/autostart",
                                              dir.str() + "/autostart");
    XdgAutostartLaunchAtLogin item(dir.str() + "/autostart", "/usr/bin/tolvin");
    EXPECT_EQ(item.registerItem(), OperationResult::success());
    EXPECT_EQ(contentsOf(dir.str() + "/dotfiles/autostart/tolvin.desktop"),
              DesktopEntry::render("/usr/bin/tolvin"));
    // Other programs may need to read this folder, so registering must not narrow its mode.
    EXPECT_EQ(testing::modeOf(dir.str() + "/dotfiles/autostart"), 0755);
}

TEST(XdgAutostartLaunchAtLogin, AFolderThatCannotBeMadeFailsWithAReason) {
    TempDir dir;
    // A plain file holding the folder's name keeps the folder from being created.
    dir.write("autostart", "a file in the folder's place");
    XdgAutostartLaunchAtLogin item(dir.str() + "/autostart", "/usr/bin/tolvin");
    const auto result = item.registerItem();
    EXPECT_FALSE(result.succeeded);
    EXPECT_TRUE(result.reason.starts_with("could not write ")) << result.reason;
}

}  // namespace
}  // namespace tolvin
