/*
 * Runs the file reveal against stub programs on a private PATH and fakes that record each process.
 * A reveal first asks a file manager over D-Bus through the runner; without a good answer it
 * starts xdg-open on the folder, unless xdg-mime names no program for folders. Failures come back
 * through a callback that the fixture counts. The last test starts a real process to check the
 * detached starter itself.
 */
#include "platform/desk/system_desk_file_reveal.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/desk/desk_platform_fakes.h"
#include "support/wait_until.h"

namespace tolvin::desk {
namespace {

using testing::installStub;
using tolvin::testing::TempDir;

class SystemDeskFileRevealTest : public ::testing::Test {
  protected:
    // Each call makes a new object over the same runner and starter, so recordings add up within a
    // test. Tasks run inline, which lets a test check the result as soon as the call returns.
    SystemDeskFileReveal reveal(const std::string& path) {
        return SystemDeskFileReveal({{"PATH", path}}, runner, starter,
                                    [](DeskTask task) { task(); });
    }
    DeskFileRevealing::Failed failed() {
        return [this] { ++failures; };
    }
    // Must stay above `bin`, whose initializer reads it: members are initialized in declaration
    // order.
    TempDir dir;
    std::string bin = dir.str() + "/bin";
    int failures = 0;
    std::shared_ptr<testing::RecordingRunner> runner = std::make_shared<testing::RecordingRunner>();
    std::shared_ptr<testing::RecordingStarter> starter =
        std::make_shared<testing::RecordingStarter>();
};

TEST(FileUriTest, EncodesEverythingButPlainPathCharacters) {
    // The comma has to be encoded because dbus-send splits an array argument at commas. The é
    // becomes its two UTF-8 bytes, %C3%A9, and the slashes stay.
    EXPECT_EQ(fileUri("/home/me/a b,c'd/é.jsonl"), "file:///home/me/a%20b%2Cc%27d/%C3%A9.jsonl");
}

TEST_F(SystemDeskFileRevealTest, AFileManagerOnTheBusSelectsTheFile) {
    const std::string dbusSend = installStub(dir, "bin/dbus-send");
    installStub(dir, "bin/xdg-open");
    reveal(bin).revealInFileManager("/p/a b.jsonl", failed());
    ASSERT_EQ(runner->ran.size(), 1u);
    EXPECT_EQ(runner->ran[0].executable, dbusSend);
    // With --print-reply dbus-send waits for the answer, here at most 5000 ms, so its exit status
    // can tell whether a file manager took the call.
    EXPECT_EQ(runner->ran[0].arguments,
              (std::vector<std::string>{"--session", "--print-reply", "--reply-timeout=5000",
                                        "--dest=org.freedesktop.FileManager1", "--type=method_call",
                                        "/org/freedesktop/FileManager1",
                                        "org.freedesktop.FileManager1.ShowItems",
                                        "array:string:file:///p/a%20b.jsonl", "string:"}));
    EXPECT_TRUE(starter->started.empty());
    EXPECT_EQ(failures, 0);
}

TEST_F(SystemDeskFileRevealTest, WithoutAnAnswerTheFolderIsOpened) {
    installStub(dir, "bin/dbus-send");
    const std::string xdgOpen = installStub(dir, "bin/xdg-open");
    // A non-zero exit counts as no answer. The fallback then opens /p/q, the file's parent, since
    // xdg-open on the file itself would open its contents in some program.
    runner->answer = process::Result{process::Result::Ending::exited, 1, "", "no such name"};
    reveal(bin).revealInFileManager("/p/q/a.jsonl", failed());
    ASSERT_EQ(starter->started.size(), 1u);
    EXPECT_EQ(starter->started[0].executable, xdgOpen);
    EXPECT_EQ(starter->started[0].arguments, std::vector<std::string>{"/p/q"});

    runner->answer.reset();  // dbus-send could not start
    reveal(bin).openFolder("/work/repo", failed());
    // Index 6 is the method name, after five options and the object path.
    EXPECT_EQ(runner->ran.back().arguments.at(6), "org.freedesktop.FileManager1.ShowFolders");
    EXPECT_EQ(starter->started.back().arguments, std::vector<std::string>{"/work/repo"});
}

TEST_F(SystemDeskFileRevealTest, NothingInstalledDoesNothingAndSaysSo) {
    reveal(bin).openFolder("/work/repo", failed());
    EXPECT_TRUE(runner->ran.empty());
    EXPECT_TRUE(starter->started.empty());
    EXPECT_EQ(failures, 1);
}

TEST_F(SystemDeskFileRevealTest, NoProgramForFoldersIsAFailureNotABrowser) {
    const std::string dbusSend = installStub(dir, "bin/dbus-send");
    const std::string xdgMime = installStub(dir, "bin/xdg-mime");
    const std::string xdgOpen = installStub(dir, "bin/xdg-open");
    runner->answers[dbusSend] = process::Result{process::Result::Ending::exited, 1, "", "none"};
    // xdg-mime succeeds but prints only a newline, so the output and not the exit code has to
    // decide.
    runner->answers[xdgMime] = process::Result{process::Result::Ending::exited, 0, "\n", ""};
    reveal(bin).revealInFileManager("/p/q/a.jsonl", failed());
    EXPECT_EQ(runner->ran.back().arguments,
              (std::vector<std::string>{"query", "default", "inode/directory"}));
    EXPECT_TRUE(starter->started.empty());
    EXPECT_EQ(failures, 1);

    // A program for folders: xdg-open takes it; one that cannot start is a failure.
    runner->answers[xdgMime].standardOutput = "org.gnome.Nautilus.desktop\n";
    reveal(bin).openFolder("/work/repo", failed());
    ASSERT_EQ(starter->started.size(), 1u);
    EXPECT_EQ(failures, 1);
    // The fake records a spec before refusing it, so only the failure count shows that this start
    // did not work.
    starter->refused = {xdgOpen};
    reveal(bin).openFolder("/work/repo", failed());
    EXPECT_EQ(failures, 2);
}

TEST(SystemDetachedProcessStarterTest, StartsWithoutWaitingAndRefusesWhatCannotStart) {
    TempDir dir;
    SystemDetachedProcessStarter starter;
    process::Spec spec;
    spec.executable = "/bin/sh";
    spec.arguments = {"-c", "pwd > marker"};
    spec.workingDirectory = dir.str();
    ASSERT_TRUE(starter.start(spec));
    // The shell creates the marker before pwd writes to it, hence the wait for a size above 0. For
    // a missing file file_size returns the largest uintmax_t, also above 0, so `!error` is needed
    // and must be read after the call.
    EXPECT_TRUE(tolvin::testing::waitUntil([&] {
        std::error_code error;
        return std::filesystem::file_size(dir.path() / "marker", error) > 0 && !error;
    }));
    spec.executable = dir.str() + "/missing";
    EXPECT_FALSE(starter.start(spec));
    // A bare name is refused even where sh is on PATH: callers have to resolve the program first.
    spec.executable = "sh";
    EXPECT_FALSE(starter.start(spec));
}

}  // namespace
}  // namespace tolvin::desk
