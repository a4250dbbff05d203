// The whole loop over a history whose figures know each transcript's part: a transcript leaves
// them only when it is gone for sure from the folders it was read from.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "daemon/loop/kept_parts_loop_fixture.h"
#include "meter/pass/meter_engine.h"
#include "support/loop_disk.h"
#include "support/permission_bound.h"

namespace tolvin::testing {
namespace {

namespace fs = std::filesystem;

// Another folder in the root's place (another disk mounted over it, a bind mount, a link swapped,
// an empty mount point) is read as it is: its chats add, and every chat read from the root before
// keeps its part, as the one line says; nothing the user saw falls, the receipt included. When
// the root is back that folder's chats leave with it, unsaid: within a few ticks the figures and
// the receipt are those a fresh pass reads of the root.
struct AnotherFolder {
    const char* what;
    // Puts another folder (`other`) in the root's place; false when this cannot be done here.
    std::function<bool(const std::string& root, const std::string& other)> away;
    std::function<void(const std::string& root, const std::string& other)> back;
    bool chatWrittenWhileAway;  // else `other` holds it from the start
};

class AnotherFolderInTheRootsPlace : public KeptPartsLoopTest,
                                     public ::testing::WithParamInterface<AnotherFolder> {
  protected:
    // The ticks the figures may take to follow the root back.
    static constexpr int kFewTicks = 3;

    // What fresh passes over the root read, shown as a feed of the two chats would show it.
    std::string readAfresh() const {
        MeterOptions meter;
        meter.root = root();
        const double lifetime = MeterEngine::run(meter).totals.spent_usd;
        meter.sinceInstant = "2026-12-14T00:00:00Z";
        const double today = MeterEngine::run(meter).totals.spent_usd;
        return fmt::format("{} today {} receipt {} chats a,b", lifetime, today, lifetime);
    }

    // The feed `ticks` ticks after the loop's pause number `pause` (the feed of pause k is the
    // k-th seen).
    static const Seen& ticksAfter(const std::vector<Seen>& seen, int pause, int ticks) {
        return seen.at(pause + ticks - 1);
    }

    void writeChat(const std::string& folder, const char* at) const {
        fs::create_directories(folder + "/r");
        std::ofstream(folder + "/r/c.jsonl") << jsonl({turn("r3", at)});
    }

    // The two chats in the root, and the folder to put in its place: it holds the chat c unless
    // `way` writes it there once it stands in the root's place.
    std::string twoChatsAndAnotherFolder(const AnotherFolder& way) const {
        twoChats();
        const std::string other = file("other");
        fs::create_directories(other);
        if (!way.chatWrittenWhileAway) writeChat(other, "2026-12-14T11:00:00Z");
        return other;
    }
};

TEST_P(AnotherFolderInTheRootsPlace, KeepsWhatWasReadAndAddsItsChats) {
    const AnotherFolder& way = GetParam();
    const std::string other = twoChatsAndAnotherFolder(way);
    bool swapped = true;
    std::vector<Seen> away;
    // Away for longer than the receipt waits between two writes: it counts the folder's chat.
    constexpr int kBack = 100;
    const std::vector<Seen> seen = run(start, 130, [&](int i) {
        if (i == 2) swapped = way.away(root(), other);
        if (i == 6 && way.chatWrittenWhileAway) writeChat(root(), "2026-12-14T12:00:10Z");
        if (i >= 3 && i <= kBack) away.push_back(look());
        if (i == kBack) way.back(root(), other);
    });
    if (!swapped) GTEST_SKIP() << way.what << ": not possible here";
    const std::string kept =
        "(<root> is another folder than the one read; the figures are as "
        "last read)";
    EXPECT_EQ(described(seen.at(1)), "50 today 25 receipt 50 chats a,b") << "read";
    EXPECT_EQ(described(away.back()), "75 today 50 receipt 75 chats a,b,c " + kept)
        << "away, its chat read";
    EXPECT_EQ(throughout(away),
              fmt::format("least lifetime {}, least receipt 50, today above it: false",
                          way.chatWrittenWhileAway ? 50 : 75));
    const std::string afresh = readAfresh();
    EXPECT_EQ(afresh, "50 today 25 receipt 50 chats a,b");
    EXPECT_EQ(described(ticksAfter(seen, kBack, kFewTicks)), afresh)
        << "a few ticks after it is back";
    EXPECT_EQ(described(seen.back()), afresh) << "back";
    EXPECT_EQ(throughout(seen), "least lifetime 50, least receipt 50, today above it: false");
}

// The root swapped with that folder back and forth at uneven phases, once its chat is in the
// figures: nothing the user saw before the flap falls meanwhile, and the folder's chats leave
// once the root is back for good.
TEST_P(AnotherFolderInTheRootsPlace, AFlapNeverLowersWhatWasShownBeforeIt) {
    const AnotherFolder& way = GetParam();
    const std::string other = twoChatsAndAnotherFolder(way);
    // Away long enough for a recompute to count the chat written there.
    const std::vector<int> swaps = {3, 40, 41, 43, 44, 45, 48, 49, 53, 56, 57, 63};
    bool swapped = true, isAway = false;
    const std::vector<Seen> seen = run(start, 80, [&](int i) {
        if (std::find(swaps.begin(), swaps.end(), i) != swaps.end()) {
            if (isAway) {
                way.back(root(), other);
            } else {
                swapped = swapped && way.away(root(), other);
            }
            isAway = !isAway;
        }
        if (i == 4 && way.chatWrittenWhileAway) writeChat(root(), "2026-12-14T12:00:06Z");
    });
    if (!swapped) GTEST_SKIP() << way.what << ": not possible here";
    ASSERT_FALSE(isAway);
    EXPECT_EQ(described(seen.at(2)), "50 today 25 receipt 50 chats a,b") << "before the flap";
    EXPECT_EQ(described(seen.at(swaps[1] - 1)),
              "75 today 50 receipt 50 chats a,b,c (<root> is another folder than the one read; "
              "the figures are as last read)")
        << "before the first swap back";
    EXPECT_EQ(throughout(seen), "least lifetime 50, least receipt 50, today above it: false");
    const std::string afresh = readAfresh();
    EXPECT_EQ(described(ticksAfter(seen, swaps.back(), kFewTicks)), afresh)
        << "a few ticks after the last swap back";
    EXPECT_EQ(described(seen.back()), afresh);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, AnotherFolderInTheRootsPlace,
    ::testing::Values(AnotherFolder{"a bind mount",
                                    [](const std::string& root, const std::string& other) {
                                        return mountOver(root, other, nullptr);
                                    },
                                    unmount, false},
                      AnotherFolder{"an empty mount point, where a chat is then written",
                                    [](const std::string& root, const std::string&) {
                                        return mountOver(root, "none", "tmpfs");
                                    },
                                    unmount, true}),
    [](const ::testing::TestParamInfo<AnotherFolder>& info) {
        std::string name;
        for (const char c : std::string(info.param.what)) {
            if (std::isalnum(static_cast<unsigned char>(c))) name += c;
        }
        return name;
    });

// A chat grows, and within the least interval, before any recompute counts the turn, an empty
// folder takes the root's place for a while: the recompute made then keeps every part as last
// read, which lack that turn, and the engine has read it. Neither today nor the lifetime falls
// below what was shown before the swap; once the root is back the figures are what a fresh pass
// reads.
TEST_F(KeptPartsLoopTest, ATurnReadJustBeforeAnotherFolderTakesTheRootsPlaceStays) {
    twoChats();
    const std::string other = file("other");
    fs::create_directories(other);
    std::vector<Seen> fromTheSwap;
    bool swapped = true;
    const std::vector<Seen> seen = run(start, 130, [&](int i) {
        if (i == 3) append("q/b.jsonl", {turn("r5", "2026-12-14T12:00:05Z")});
        if (i == 5) swapped = mountOver(root(), other, nullptr);
        if (i >= 5 && i <= 30) fromTheSwap.push_back(look());
        if (i == 30) unmount(root(), other);
    });
    if (!swapped) GTEST_SKIP() << "a bind mount is not possible here";
    EXPECT_EQ(described(seen.at(4)), "75 today 50 receipt 50 chats a,b") << "grown";
    EXPECT_EQ(throughout(fromTheSwap),
              "least lifetime 75, least receipt 50, today above it: false");
    const double leastToday =
        std::min_element(fromTheSwap.begin(), fromTheSwap.end(), [](const Seen& a, const Seen& b) {
            return a.today < b.today;
        })->today;
    EXPECT_EQ(leastToday, 50.0);
    EXPECT_EQ(described(seen.back()), "75 today 50 receipt 75 chats a,b") << "back";
    EXPECT_EQ(throughout(seen), "least lifetime 50, least receipt 50, today above it: false");
}

// A chat written into an empty mount point that stood in the root's place for less than the least
// interval was read by the engine, and no recompute made a part of it: once the root is back it
// leaves the list as it leaves the figures.
TEST_F(KeptPartsLoopTest, AChatOfAFolderThatStoodInTheRootsPlaceForSecondsLeavesTheList) {
    // A folder the user never could read keeps the engine from ever listing the whole root.
    const struct {
        const char* what;
        bool withAFolderNeverRead;
        const char* back;
    } cases[] = {
        {"every folder readable", false, "50 today 25 receipt 50 chats a,b"},
        {"beside a folder never read", true,
         "50 today 25 receipt 50 chats a,b (could not read 1 folder under <root> (z); the "
         "figures leave them out)"},
    };
    for (const auto& c : cases) {
        startAfresh();
        twoChats();
        const std::string closed = root() + "/z";
        if (c.withAFolderNeverRead) {
            append("z/x.jsonl", {turn("r9", "2026-12-14T07:00:00Z")});
            giveToAnotherAccount(closed, fs::perms(0700));
        }
        bool mounted = true;
        const std::string seen = runBoundByPermissions([&] {
            const std::vector<Seen> run1 = run(start, 30, [&](int i) {
                if (i == 2) mounted = mountOver(root(), "none", "tmpfs");
                if (i == 6) append("r/c.jsonl", {turn("r3", "2026-12-14T12:00:10Z")});
                if (i == 10) unmount(root(), "");
            });
            return mounted ? described(run1.at(8)) + "; " + described(run1.back()) : "";
        });
        if (c.withAFolderNeverRead) takeBack(closed);
        if (seen.empty()) GTEST_SKIP() << "an empty mount point is not possible here";
        EXPECT_EQ(seen,
                  std::string("75 today 50 receipt 50 chats a,b,c (<root> is another folder than "
                              "the one read; the figures are as last read); ") +
                      c.back)
            << c.what;
    }
}

// Chats the user deleted leave the figures at once, the whole of them too, and the list and the
// receipt with them: the root is the same folder, so they are gone for sure, and nothing speaks
// of a disk.
struct Deleted {
    const char* what;
    std::function<void(const std::string& root)> remove;
};

class DeletedChats : public KeptPartsLoopTest, public ::testing::WithParamInterface<Deleted> {};

TEST_P(DeletedChats, LeaveTheFiguresAndTheListAtOnce) {
    twoChats();
    append("q/b/subagents/agent-1.jsonl", {turn("r4", "2026-12-14T08:30:00Z")});
    const std::vector<Seen> seen = run(start, 100, [&](int i) {
        if (i == 3) GetParam().remove(root());
    });
    EXPECT_EQ(described(seen.at(2)), "75 today 50 receipt 75 chats a,b") << "read";
    EXPECT_EQ(described(seen.at(5)), "0 today 0 receipt 0 chats none") << "two ticks after";
    EXPECT_EQ(described(seen.back()), "0 today 0 receipt 0 chats none");
    EXPECT_EQ(throughout(seen), "least lifetime 0, least receipt 0, today above it: false");
    for (const char* disk : {"cannot read", "holds none", "another folder", "could not read"}) {
        EXPECT_EQ(told.find(disk), std::string::npos) << told;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DeletedChats,
    ::testing::Values(Deleted{"EveryChat",
                              [](const std::string& root) {
                                  for (const auto& entry : fs::directory_iterator(root)) {
                                      fs::remove_all(entry.path());
                                  }
                              }},
                      Deleted{"EveryTranscriptTheFoldersLeft",
                              [](const std::string& root) {
                                  std::vector<fs::path> transcripts;
                                  for (const auto& entry : fs::recursive_directory_iterator(root)) {
                                      if (entry.path().extension() == ".jsonl") {
                                          transcripts.push_back(entry.path());
                                      }
                                  }
                                  for (const fs::path& path : transcripts) fs::remove(path);
                              }}),
    [](const ::testing::TestParamInfo<Deleted>& info) { return info.param.what; });

// A transcript or a project folder that is a link into a disk that is away is there by name: it
// is not gone. The next recompute (a chat grew meanwhile) keeps its part as last read and says it
// cannot be read; once the disk is back it is read again at once and nothing is said.
struct LinkedFrom {
    const char* what;
    const char* link;    // below the root
    const char* target;  // below the disk
    const char* line;
};

class LinkedFromADiskAway : public KeptPartsLoopTest,
                            public ::testing::WithParamInterface<LinkedFrom> {};

TEST_P(LinkedFromADiskAway, KeepsItsPartAndSaysSo) {
    const LinkedFrom& link = GetParam();
    twoChats();
    const std::string disk = file("disk");
    fs::create_directories(fs::path(disk + "/" + link.target).parent_path());
    fs::rename(root() + "/" + link.link, disk + "/" + link.target);
    fs::create_symlink(disk + "/" + link.target, root() + "/" + link.link);
    std::vector<Seen> away;
    const std::vector<Seen> seen = run(start, 45, [&](int i) {
        if (i == 2) fs::rename(disk, disk + "-away");
        if (i == 3) append("q/b.jsonl", {turn("r5", "2026-12-14T12:00:01Z")});
        if (i >= 30 && i < 36) away.push_back(look());
        if (i == 36) fs::rename(disk + "-away", disk);
    });
    EXPECT_EQ(described(seen.at(1)), "50 today 25 receipt 50 chats a,b") << "read";
    EXPECT_EQ(described(away.back()),
              fmt::format("75 today 50 receipt 50 chats a,b ({}; the figures are as last read)",
                          link.line))
        << "away";
    EXPECT_EQ(described(seen.back()), "75 today 50 receipt 50 chats a,b") << "back";
    EXPECT_EQ(throughout(seen), "least lifetime 50, least receipt 50, today above it: false");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LinkedFromADiskAway,
    ::testing::Values(LinkedFrom{"ATranscript", "p/a.jsonl", "a.jsonl",
                                 "could not read 1 file under <root> (p/a.jsonl)"},
                      LinkedFrom{"AProjectFolder", "p", "p",
                                 "could not read 1 folder under <root> (p)"}),
    [](const ::testing::TestParamInfo<LinkedFrom>& info) { return info.param.what; });

// A new user's first day: the root is made with the first chat, which grows a turn every 15
// seconds. The lifetime moves with each turn read, never below today.
// A folder made again at the same path on the same disk (its inode not reused), or the disk come
// back on another device number, is the same folder: a chat missing there is gone for sure,
// whether the engine ran meanwhile or not. The figures are what the folder holds, the receipt
// with them, and nothing speaks of another folder.
struct SameFolder {
    const char* what;
    // Before the chats are written; false when it cannot be done here.
    std::function<bool(const std::string& root, LoopDisk& disk)> before;
    // `newChat` is the lines of a chat it may write.
    std::function<bool(const std::string& root, LoopDisk& disk, const std::string& newChat)> change;
    bool whileRunning;
    const char* after;
};

class TheSameFolder : public KeptPartsLoopTest, public ::testing::WithParamInterface<SameFolder> {
  protected:
    void TearDown() override {
        disk.unmount();
        KeptPartsLoopTest::TearDown();
    }
    LoopDisk disk;
};

TEST_P(TheSameFolder, GivesWhatItHoldsAndSaysNothing) {
    const SameFolder& way = GetParam();
    if (!way.before(root(), disk)) GTEST_SKIP() << way.what << ": not possible here";
    twoChats();
    const std::string newChat = jsonl({turn("r4", "2026-12-14T11:00:00Z")});
    bool changed = true;
    std::vector<Seen> seen = run(start, way.whileRunning ? 40 : 5, [&](int i) {
        if (way.whileRunning && i == 3) changed = way.change(root(), disk, newChat);
    });
    const std::string read = described(seen.at(2));
    if (!way.whileRunning) {
        changed = way.change(root(), disk, newChat);
        if (changed) seen = run(start + 60, 5);
    }
    if (!changed) GTEST_SKIP() << way.what << ": not possible here";
    EXPECT_EQ(read, "50 today 25 receipt 50 chats a,b");
    EXPECT_EQ(described(seen.back()), way.after);
    EXPECT_EQ(told.find("another folder"), std::string::npos) << told;
}

bool nothingBefore(const std::string&, LoopDisk&) {
    return true;
}

// The folder deleted and made again with a new chat, written before the old folder is gone so that
// its inode is not reused.
void madeAgain(const std::string& folder, const std::string& chatPath, const std::string& chat) {
    fs::rename(folder, folder + "-deleted");
    fs::create_directories(fs::path(chatPath).parent_path());
    std::ofstream(chatPath) << chat;
    fs::remove_all(folder + "-deleted");
}

bool projectFolderMadeAgain(const std::string& root, LoopDisk&, const std::string& newChat) {
    madeAgain(root + "/q", root + "/q/d.jsonl", newChat);
    return true;
}

bool projectsFolderMadeAgain(const std::string& root, LoopDisk&, const std::string& newChat) {
    madeAgain(root, root + "/q/d.jsonl", newChat);
    return true;
}

bool onALoopDisk(const std::string& root, LoopDisk& disk) {
    fs::create_directories(root);
    return disk.make(root + "-disk.img", 16) && disk.mountAt(root);
}

// XFS makes its statfs id of the device number: the disk is known by its UUID.
bool onAnXfsLoopDisk(const std::string& root, LoopDisk& disk) {
    fs::create_directories(root);
    return disk.make(root + "-disk.img", 300, "xfs") && disk.mountAt(root);
}

bool backOnAnotherLoopDeviceAChatDeleted(const std::string& root, LoopDisk& disk,
                                         const std::string&) {
    if (!disk.comeBackOnAnotherDevice()) return false;
    fs::remove(root + "/p/a.jsonl");
    return true;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TheSameFolder,
    ::testing::Values(SameFolder{"AProjectFolderMadeAgainWhileDown", nothingBefore,
                                 projectFolderMadeAgain, false, "50 today 25 receipt 50 chats a,d"},
                      SameFolder{"AProjectFolderMadeAgainWhileRunning", nothingBefore,
                                 projectFolderMadeAgain, true, "50 today 25 receipt 50 chats a,d"},
                      SameFolder{"TheProjectsFolderMadeAgainWhileDown", nothingBefore,
                                 projectsFolderMadeAgain, false, "25 today 25 receipt 25 chats d"},
                      SameFolder{"TheProjectsFolderMadeAgainWhileRunning", nothingBefore,
                                 projectsFolderMadeAgain, true, "25 today 25 receipt 25 chats d"},
                      SameFolder{"ItsDiskOnAnotherLoopDeviceAChatDeletedWhileDown", onALoopDisk,
                                 backOnAnotherLoopDeviceAChatDeleted, false,
                                 "25 today 25 receipt 25 chats b"},
                      SameFolder{"AnXfsDiskOnAnotherLoopDeviceAChatDeletedWhileDown",
                                 onAnXfsLoopDisk, backOnAnotherLoopDeviceAChatDeleted, false,
                                 "25 today 25 receipt 25 chats b"}),
    [](const ::testing::TestParamInfo<SameFolder>& info) { return info.param.what; });

TEST_F(KeptPartsLoopTest, ANewUsersFirstDayNeverShowsTodayAboveTheLifetime) {
    int turns = 0;
    const std::vector<Seen> seen = run(start, 120, [&](int i) {
        if (i % 8 != 2) return;
        append("p/a.jsonl", {turn(fmt::format("r{}", ++turns),
                                  iso8601::formatWithFraction(start + 2.0 * i - 1))});
    });
    EXPECT_EQ(throughout(seen).substr(throughout(seen).find("today")), "today above it: false");
    EXPECT_EQ(seen.back().lifetime, 25.0 * turns);
}

// A folder of another account, closed from the first run, was never read: it is said as left
// out, and keeps nothing. Chats deleted while the engine is down leave the figures at the next
// start, the same day or the next, and at every recompute after it; the receipt follows. So too
// when the files kept by the first run are those of an earlier version, which kept no parts: the
// scratch state shows nothing was read in that folder.
TEST_F(KeptPartsLoopTest, AFolderNeverReadKeepsNothingWhenChatsAreDeletedWhileDown) {
    const struct {
        const char* what;
        double at;
        bool earlierVersion;
        const char* seen;
    } starts[] = {
        {"the same day", instant("2026-12-14T12:30:00Z"), false,
         "start: 25 today 25 receipt 25 chats b{0}; grown: 50 today 50 receipt 25 chats b{0}"},
        {"the next day", instant("2026-12-15T00:10:00Z"), false,
         "start: 25 today 0 receipt 25 chats b{0}; grown: 50 today 25 receipt 25 chats b{0}"},
        {"the same day, after an earlier version", instant("2026-12-14T12:30:00Z"), true,
         "start: 25 today 25 receipt 25 chats b{0}; grown: 50 today 50 receipt 25 chats b{0}"},
        {"the next day, after an earlier version", instant("2026-12-15T00:10:00Z"), true,
         "start: 25 today 0 receipt 25 chats b{0}; grown: 50 today 25 receipt 25 chats b{0}"},
    };
    const std::string closed = root() + "/c";
    const std::string leftOut =
        " (could not read 1 folder under <root> (c); the figures leave them out)";
    for (const auto& from : starts) {
        startAfresh();
        twoChats();
        append("c/x.jsonl", {turn("r9", "2026-12-14T07:00:00Z")});
        giveToAnotherAccount(closed, fs::perms(0700));
        const std::string seen = runBoundByPermissions([&] {
            const std::string read = described(run(start, 5).back());
            if (from.earlierVersion) asAnEarlierVersionLeftThem();
            fs::remove(root() + "/p/a.jsonl");  // while the engine is down
            std::vector<Seen> restarted = run(from.at, 40, [&](int i) {
                if (i == 5) {
                    append("q/b.jsonl", {turn("r5", iso8601::formatWithFraction(from.at + 5))});
                }
            });
            return fmt::format("read: {}; start: {}; grown: {}", read, described(restarted.at(3)),
                               described(restarted.back()));
        });
        takeBack(closed);
        EXPECT_EQ(seen, fmt::format(fmt::runtime("read: 50 today 25 receipt 50 chats a,b{0}; " +
                                                 std::string(from.seen)),
                                    leftOut))
            << from.what;
    }
}

// A restart of the computer empties the runtime folder and the engine's state in it; a folder
// closed since the last run keeps its part from what was written beside the receipt: the receipt
// is not lowered, and the figures follow the folder within seconds of it opening.
TEST_F(KeptPartsLoopTest, ARestartWithAFolderClosedSinceKeepsItsPartFromBesideTheReceipt) {
    twoChats();
    const std::string closed = root() + "/q";
    const std::vector<Seen> first = run(start, 5);
    fs::remove_all(file("run"));
    fs::create_directory(file("run"));
    giveToAnotherAccount(closed, fs::perms(0700));
    const std::string seen = runBoundByPermissions([&] {
        const std::vector<Seen> restarted = run(start + 600, 20, [&](int i) {
            if (i == 10) takeBack(closed);
        });
        // Today's pass cannot read what the figures keep: it is no measure of the running
        // totals, which nothing says diverge.
        return fmt::format("closed: {}; opened: {}; {}{}", described(restarted.at(5)),
                           described(restarted.back()), throughout(restarted),
                           told.find("diverged") == std::string::npos ? "" : "; " + told);
    });
    takeBack(closed);
    EXPECT_EQ(described(first.back()), "50 today 25 receipt 50 chats a,b");
    EXPECT_EQ(seen,
              "closed: 50 today 25 receipt 50 chats a (could not read 1 folder under <root> (q); "
              "the figures are as last read); opened: 50 today 25 receipt 50 chats a,b; least "
              "lifetime 50, least receipt 50, today above it: false");
}

// A chat deleted while another folder is closed since it was read, with the engine running or
// down (a third chat left readable, the start's first look finds the deleted one gone): the
// deleted one leaves today and the lifetime at once, the closed one keeps its part, and today is
// what is left of both.
TEST_F(KeptPartsLoopTest, AChatDeletedWhileAnotherIsKeptLeavesTodayAtOnce) {
    const std::string closed = root() + "/q";
    const auto closeAndDelete = [&] {
        giveToAnotherAccount(closed, fs::perms(0700));
        fs::remove(root() + "/p/a.jsonl");
    };
    for (const bool whileDown : {false, true}) {
        startAfresh();
        append("p/a.jsonl", {turn("r1", "2026-12-14T08:00:00Z")});
        append("q/b.jsonl", {turn("r2", "2026-12-14T09:00:00Z")});
        append("s/c.jsonl", {turn("r3", "2026-12-13T09:00:00Z")});
        const std::string seen = runBoundByPermissions([&] {
            const std::string read = described(run(start, whileDown ? 4 : 2).back());
            if (whileDown) closeAndDelete();
            const std::vector<Seen> ran = run(start + 10, 12, [&](int i) {
                if (i == 2 && !whileDown) closeAndDelete();
            });
            takeBack(closed);
            return fmt::format("read: {}; deleted: {}; {}", read, described(ran.back()),
                               throughout(ran));
        });
        takeBack(closed);
        EXPECT_EQ(seen,
                  "read: 75 today 50 receipt 75 chats a,b,c; deleted: 50 today 25 receipt 50 "
                  "chats b,c (could not read 1 folder under <root> (q); the figures are as last "
                  "read); least lifetime 50, least receipt 50, today above it: false")
            << (whileDown ? "while down" : "while running");
    }
}

// The engine started twice while another folder holding a chat of its own stands in the root's
// place: the first start's first look lists none of the root's transcripts and lets their offsets
// go, while today's running totals it restored still hold what they added. The second start must
// know that too, or it adds their today as never read: nothing counts twice while that folder
// stands there, nor once the root is back and its transcripts are read again.
TEST_F(KeptPartsLoopTest, TwoStartsWhileAnotherFolderStandsInTheRootsPlaceCountNothingTwice) {
    twoChats();
    const std::string other = file("other");
    fs::create_directories(other + "/r");
    std::ofstream(other + "/r/c.jsonl") << jsonl({turn("r3", "2026-12-14T11:00:00Z")});
    const std::string read = described(run(start, 5).back());
    if (!mountOver(root(), other, nullptr)) GTEST_SKIP() << "a bind mount is not possible here";
    std::vector<Seen> seen = run(start + 20, 5);
    std::vector<Seen> away;
    for (const Seen& s : run(start + 40, 40, [&](int i) {
             if (i <= 15) away.push_back(look());
             if (i == 15) unmount(root(), other);
         })) {
        seen.push_back(s);
    }
    double lifetime = 0, today = 0;
    for (const Seen& s : seen) {
        lifetime = std::max(lifetime, s.lifetime);
        today = std::max(today, s.today);
    }
    EXPECT_EQ(read, "50 today 25 receipt 50 chats a,b");
    EXPECT_EQ(fmt::format("highest: {} today {}; away: {}; back: {}", lifetime, today,
                          described(away.back()), described(seen.back())),
              "highest: 75 today 50; away: 75 today 50 receipt 75 chats c (<root> is another "
              "folder than the one read; the figures are as last read); back: 50 today 25 "
              "receipt 50 chats a,b");
}

// Today's avoidable dollars and the lifetime's are what passes over the whole history find,
// whatever keeps parts as last read meanwhile: a kept part adds what those passes found of it,
// never an amount made around it. The chats waste today only (contexts past 100k), so a share of
// their lifetime spend is not today's.
struct KeptWhileAvoidable {
    const char* what;
    // Keeps the parts as last read; false when this cannot be done here.
    std::function<bool(const std::string& root)> keep;
    std::function<void(const std::string& root)> back;
    // The loop runs bound by file permissions, and a chat grows meanwhile for a recompute to come
    // (a stand-in in the root's place makes one at once).
    bool closes;
};

class AvoidableWhilePartsAreKept : public KeptPartsLoopTest,
                                   public ::testing::WithParamInterface<KeptWhileAvoidable> {
  protected:
    // A turn whose context is past 100k when `wasteful`, else well below it.
    static Json turnOf(const std::string& requestId, const std::string& timestamp, bool wasteful) {
        AssistantLine line;
        line.requestId = requestId;
        line.timestamp = timestamp;
        line.usage = {.input = 1000,
                      .output = 20000,
                      .cacheRead = wasteful ? 150000 : 5000,
                      .cache5m = 30000};
        return assistant(line);
    }

    std::string avoidable() const {
        const std::optional<Feed> feed = readFeed();
        if (!feed) return "no feed";
        return fmt::format("avoidable today {} lifetime {}; spent today {} lifetime {}",
                           feed->today.avoidableUsd, feed->odometer.stampUsd, feed->today.spentUsd,
                           feed->odometer.spentUsd);
    }

    // The avoidable figures while `way` keeps the parts (with `grows` given `turn` meanwhile
    // where the folder is closed, for a recompute to come) and once they are back; "not possible
    // here" when the parts cannot be kept so here.
    std::string keptThenBack(const KeptWhileAvoidable& way, const std::string& grows,
                             const Json& turn) {
        const auto watch = [&] {
            bool kept = true;
            std::string whileKept;
            run(start, 60, [&](int i) {
                if (i == 2) kept = way.keep(root());
                if (i == 3 && way.closes) append(grows, {turn});
                if (i == 40) {
                    whileKept = avoidable() + (look().line.empty() ? " (none kept)" : "");
                    way.back(root());
                }
            });
            if (!kept) return std::string("not possible here");
            return fmt::format("kept: {}\nback: {}{}", whileKept, avoidable(),
                               look().line.empty() ? "" : " (still kept)");
        };
        return way.closes ? runBoundByPermissions(watch) : watch();
    }
};

TEST_P(AvoidableWhilePartsAreKept, TodayAndTheLifetimeStayAsRead) {
    const KeptWhileAvoidable& way = GetParam();
    append(
        "p/a.jsonl",
        {turnOf("a1", "2026-12-13T10:00:00Z", false), turnOf("a2", "2026-12-13T10:30:00Z", false),
         turnOf("a3", "2026-12-14T09:00:00Z", true), turnOf("a4", "2026-12-14T09:20:00Z", true)});
    append("q/b.jsonl", {turnOf("b1", "2026-12-13T11:00:00Z", false),
                         turnOf("b2", "2026-12-14T10:40:00Z", true)});
    const std::string seen =
        keptThenBack(way, "p/a.jsonl", turnOf("a5", "2026-12-14T11:00:00Z", false));
    if (seen == "not possible here") GTEST_SKIP() << way.what << ": not possible here";
    const std::string back = seen.substr(seen.find("back: ") + 6);
    EXPECT_EQ(back.find("avoidable today 0 "), std::string::npos) << seen;
    EXPECT_EQ(seen, fmt::format("kept: {}\nback: {}", back, back)) << way.what;
}

// The same with shell pipelines whose first uses are in "q", read first, and whose repeats are in
// "p": while "q" is kept, its uses still count before those read, so the repeats stay repeats.
TEST_P(AvoidableWhilePartsAreKept, PipelinesRepeatedAcrossTheKeptPartsStayRepeats) {
    const KeptWhileAvoidable& way = GetParam();
    const char* commands[] = {"cat /w/a.log | grep 7 | sort", "ls /w | wc -l"};
    int id = 0;
    const auto shellTurns = [&](int uses) {
        std::vector<Json> lines;
        for (int use = 0; use < uses; ++use) {
            for (const char* command : commands) {
                AssistantLine line;
                line.requestId = fmt::format("req-{}", ++id);
                line.timestamp = fmt::format("2026-12-14T09:{:02}:00Z", id);
                line.usage = {.input = 1000, .output = 2000, .cacheRead = 50000, .cache5m = 3000};
                line.content = {toolUse(fmt::format("tu-{}", id), "Bash", {{"command", command}})};
                lines.push_back(assistant(line));
            }
        }
        return lines;
    };
    append("q/a.jsonl", shellTurns(1));
    append("p/b.jsonl", shellTurns(3));
    append("p/c.jsonl", shellTurns(2));
    const std::string seen =
        keptThenBack(way, "p/c.jsonl", turnOf("c9", "2026-12-14T11:00:00Z", false));
    if (seen == "not possible here") GTEST_SKIP() << way.what << ": not possible here";
    const std::string back = seen.substr(seen.find("back: ") + 6);
    EXPECT_EQ(back.find("lifetime 0;"), std::string::npos) << seen;
    EXPECT_EQ(seen, fmt::format("kept: {}\nback: {}", back, back)) << way.what;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, AvoidableWhilePartsAreKept,
    ::testing::Values(
        KeptWhileAvoidable{"an empty folder mounted in the root's place",
                           [](const std::string& root) { return mountOver(root, "none", "tmpfs"); },
                           [](const std::string& root) { unmount(root, ""); }, false},
        KeptWhileAvoidable{"a project folder closed",
                           [](const std::string& root) {
                               giveToAnotherAccount(root + "/q", fs::perms(0700));
                               return true;
                           },
                           [](const std::string& root) { takeBack(root + "/q"); }, true}),
    [](const ::testing::TestParamInfo<KeptWhileAvoidable>& info) {
        return info.index == 0 ? std::string("AStandIn") : std::string("AFolderClosed");
    });

}  // namespace
}  // namespace tolvin::testing
