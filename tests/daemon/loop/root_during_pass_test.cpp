#include "daemon/loop/root_during_pass.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "base/files/file_attributes.h"
#include "daemon/loop/odometer.h"
#include "support/temp_dir.h"

namespace tolvin::Daemon {
namespace {

namespace fs = std::filesystem;
using Held = ProjectsRootState::ChatsHeld;

// What happens to the root while a pass reads it, and whether the pass may then be taken: only
// when nothing took the root away, even for a moment, or a new user's root stayed away. A project
// folder made meanwhile is no such change; a pass that could not list the root read nothing,
// whatever the root looks like after it. What the pass found gone sets it aside when it is there
// again after it (a folder above the root renamed away and back), not when it is gone for good
// (a chat deleted); a pass that found no chat where chats were held read an empty folder in the
// root's place (a disk's mount point while it was not mounted).
TEST(RootDuringPassTest, APassIsTakenOnlyWhenTheRootStayedAsItWas) {
    testing::TempDir dir;
    const std::string root = dir.str() + "/projects";
    const std::string aside = dir.str() + "/aside";
    TickState state;
    const auto nothing = [] {};
    const UnreadableEntries rootNotListed{1, 0, root};
    const auto gone = [](std::vector<std::string> paths) {
        UnreadableEntries entries;
        entries.goneMidway = std::move(paths);
        return entries;
    };
    const std::string above = dir.str() + "/up";
    fs::create_directory_symlink(dir.str(), above);
    const auto closedAndOpened = [&] {
        fs::permissions(root, fs::perms::none);
        fs::permissions(root, fs::perms::owner_all);
    };
    const struct {
        const char* what;
        Held held;
        std::function<void()> before;  // before the first look
        std::function<void()> during;  // between the two looks
        bool meterable;
        bool taken;
        UnreadableEntries passUnreadable = {};
        std::int64_t chatsFound = 1;
    } cases[] = {
        {"nothing changed", Held::yes, nothing, nothing, true, true},
        {"moved away and back", Held::yes, nothing,
         [&] {
             fs::rename(root, aside);
             fs::rename(aside, root);
         },
         true, false},
        {"closed and opened", Held::yes, nothing, closedAndOpened, true, false},
        {"a file in its place for a moment", Held::yes, nothing,
         [&] {
             fs::rename(root, aside);
             dir.write("projects", "x");
             fs::remove(root);
             fs::rename(aside, root);
         },
         true, false},
        {"a project folder made in it", Held::yes, nothing,
         [&] { fs::create_directory(root + "/new"); }, true, true},
        {"a project folder gone from it", Held::yes, nothing, [&] { fs::remove(root + "/new"); },
         true, true},
        {"given a project folder, closed and opened, the pass unable to list it", Held::yes,
         nothing,
         [&] {
             fs::create_directory(root + "/made-before-it-closed");
             closedAndOpened();
         },
         true, false, rootNotListed},
        {"a project folder the pass could not list", Held::yes, nothing, nothing, true, true,
         UnreadableEntries{1, 0, root + "/p"}},
        {"a tick found it away", Held::yes, nothing,
         [&] {
             std::lock_guard lock(state.stateLock);
             ++state.rootAwayLooks;
         },
         true, false},
        {"away when the pass began", Held::yes, [&] { fs::rename(root, aside); },
         [&] { fs::rename(aside, root); }, false, false},
        {"a new user's, not there yet", Held::no, [&] { fs::rename(root, aside); }, nothing, true,
         true},
        {"a new user's, made meanwhile", Held::no, [&] { fs::rename(root, aside); },
         [&] { fs::rename(aside, root); }, true, false},
        {"a folder above it renamed away and back, the pass finding the root gone", Held::yes,
         nothing,
         [&] {
             fs::rename(dir.str(), dir.str() + "-away");
             fs::rename(dir.str() + "-away", dir.str());
         },
         true, false, gone({above + "/projects"}), 0},
        {"a transcript that failed to open and is there after the pass", Held::yes, nothing,
         nothing, true, false, gone({root + "/p/a.jsonl"})},
        {"a chat folder that failed to list and is there after the pass", Held::yes, nothing,
         nothing, true, false, gone({root + "/p"})},
        {"a transcript deleted for good", Held::yes, nothing, nothing, true, true,
         gone({root + "/p/deleted.jsonl"})},
        {"an empty folder over it for a while, the pass finding no chat",
         Held::yes,
         nothing,
         nothing,
         true,
         false,
         {},
         0},
        {"a new user's empty root", Held::no, nothing, nothing, true, true, {}, 0},
        // Figures that know their parts judge what the pass did not find (every chat deleted).
        {"an empty root, the figures knowing their parts",
         Held::withTheirParts,
         nothing,
         nothing,
         true,
         true,
         {},
         0},
    };
    dir.write("projects/p/a.jsonl", "{}\n");
    for (const auto& c : cases) {
        // The kernel stamps a change with a clock that moves a few milliseconds at a time.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.before();
        const RootDuringPass seen(root, c.held, state);
        c.during();
        EXPECT_EQ(seen.meterable(), c.meterable) << c.what;
        Odometer::Bundle pass;
        pass.lifetimeUnreadable = c.passUnreadable;
        pass.lifetimeReceipt.totals.sessions = c.chatsFound;
        EXPECT_EQ(seen.readWhole(state, pass), c.taken) << c.what;
        if (!fs::exists(root)) fs::rename(aside, root);
    }
}

// The lifetime and today passes read the tree side by side. A transcript of which one made a part
// and the other none, there after them, tells that they met two trees (another folder over the
// root for a moment, an empty disk flapping): they are set aside as a pass across a moment the
// root was away. One deleted between their looks leaves them to be taken.
TEST(RootDuringPassTest, TheTwoPassesAreSetAsideWhenOneMadeAPartTheOtherDidNot) {
    testing::TempDir dir;
    const std::string a = dir.str() + "/p/a.jsonl";
    const std::string b = dir.str() + "/q/b.jsonl";
    for (const std::string& path : {a, b}) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "{}\n";
    }
    const auto partsOf = [](std::vector<std::string> paths) {
        FigureParts parts;
        for (std::string& path : paths)
            parts.parts.push_back(TranscriptPart{.path = std::move(path)});
        return parts;
    };
    const struct {
        const char* what;
        std::vector<std::string> lifetime, today;
        bool deleteB;
        bool madeWhileTheyRead;  // the transcripts were made after the passes began
        const char* seen;
    } cases[] = {
        {"the same parts", {a, b}, {a, b}, false, false, "taken"},
        {"the today pass met an empty tree", {a, b}, {}, false, false, "set aside"},
        {"the lifetime pass met an empty tree", {}, {a, b}, false, false, "set aside"},
        {"the today pass met one folder less", {a, b}, {a}, false, false, "set aside"},
        {"a chat made after the today pass listed", {a, b}, {a}, false, true, "taken"},
        {"a chat made after the lifetime pass listed", {a}, {a, b}, false, true, "taken"},
        {"one deleted between the two", {a, b}, {a}, true, false, "taken"},
    };
    const bool birthKept = readBirthUnixSeconds(a).has_value();
    for (const auto& c : cases) {
        if (c.madeWhileTheyRead && !birthKept) {
            std::cout << "skipped \"" << c.what << "\": this file system keeps no birth time\n";
            continue;
        }
        if (c.deleteB) fs::remove(b);
        UnreadableEntries lifetime;
        const double began = Odometer::unixSecondsNow() + (c.madeWhileTheyRead ? -30.0 : 5.0);
        Odometer::addWhatTheTodayPassFoundGone(lifetime, {}, partsOf(c.lifetime), partsOf(c.today),
                                               began);
        EXPECT_EQ(lifetime.someGoneIsBack() ? "set aside" : "taken", std::string(c.seen)) << c.what;
        EXPECT_TRUE(lifetime.empty()) << c.what << ": nothing is said";
    }
}

}  // namespace
}  // namespace tolvin::Daemon
