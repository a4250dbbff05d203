// The running loop over a root read where a mount stood, or on a disk of its own, while the mount
// goes or another disk takes the place: another folder keeps what was read, as its line says,
// the receipt with it; the very folder back gives what it holds, unsaid.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "daemon/loop/kept_parts_loop_fixture.h"
#include "support/loop_disk.h"
#include "support/scoped_mounts.h"

namespace tolvin::testing {
namespace {

namespace fs = std::filesystem;

// What a case mounts, taken away when it ends: the mounts before the disks.
struct Mounted {
    std::string root;
    std::string at;  // where sources and images are made
    LoopDisk disk, otherDisk;
    ScopedMounts mounts;
};

struct MountChange {
    const char* what;
    // Makes the root, before its chats are written; false when it cannot be done here.
    std::function<bool(Mounted&)> setUp;
    // While the loop runs; false when it cannot be done here.
    std::function<bool(Mounted&)> away;
    const char* whileAway;               // the feed just before `back`
    std::function<bool(Mounted&)> back;  // none: it stays away
    const char* afterBack;               // the last feed
};

class MountsInTheRootsPlace : public KeptPartsLoopTest,
                              public ::testing::WithParamInterface<MountChange> {
  protected:
    void TearDown() override {
        mounted.reset();
        KeptPartsLoopTest::TearDown();
    }
    std::unique_ptr<Mounted> mounted = std::make_unique<Mounted>();
};

constexpr const char* kKept =
    "50 today 25 receipt 50 chats a,b (<root> is another folder than the one read; the figures "
    "are as last read)";

TEST_P(MountsInTheRootsPlace, KeepWhatWasReadUntilTheVeryFolderIsBack) {
    const MountChange& way = GetParam();
    Mounted& m = *mounted;
    m.root = root();
    m.at = file("");
    fs::create_directories(root());
    if (!way.setUp(m)) GTEST_SKIP() << way.what << ": not possible here";
    twoChats();
    constexpr int kAway = 3, kBack = 30;
    bool changed = true;
    std::vector<Seen> away;
    const std::vector<Seen> seen = run(start, way.back ? 60 : kBack, [&](int i) {
        if (i > kAway && i <= kBack) away.push_back(look());
        if (i == kAway) changed = way.away(m);
        if (i == kBack && way.back) changed = changed && way.back(m);
    });
    if (!changed) GTEST_SKIP() << way.what << ": not possible here";
    EXPECT_EQ(described(seen.at(kAway - 1)), "50 today 25 receipt 50 chats a,b") << "read";
    EXPECT_EQ(described(away.back()), way.whileAway) << "away";
    EXPECT_EQ(throughout(away), "least lifetime 50, least receipt 50, today above it: false");
    if (way.back) EXPECT_EQ(described(seen.back()), way.afterBack) << "back";
}

bool onXfs(Mounted& m) {
    return m.disk.make(m.at + "xfs.img", 300, "xfs") && m.disk.mountAt(m.root);
}

bool fuseMounted(Mounted& m) {
    fs::create_directories(m.at + "fused");
    return m.mounts.fuse(m.at + "fused", m.root);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MountsInTheRootsPlace,
    ::testing::Values(
        MountChange{"ABindMountOfAFolderOfTheSameDiskUnmountedAChatDeletedMountedAgain",
                    [](Mounted& m) {
                        fs::create_directories(m.at + "bound");
                        return m.mounts.bind(m.at + "bound", m.root);
                    },
                    [](Mounted& m) {
                        m.mounts.unmount(m.root);
                        fs::remove(m.at + "bound/p/a.jsonl");
                        return true;
                    },
                    kKept, [](Mounted& m) { return m.mounts.bind(m.at + "bound", m.root); },
                    "25 today 25 receipt 25 chats b"},
        MountChange{"AFuseMountUnmountedThenMountedFromAnotherSource", fuseMounted,
                    [](Mounted& m) {
                        m.mounts.unmount(m.root);
                        return true;
                    },
                    kKept,
                    [](Mounted& m) {
                        fs::copy(m.at + "fused", m.at + "copy", fs::copy_options::recursive);
                        fs::remove(m.at + "copy/p/a.jsonl");
                        return m.mounts.fuse(m.at + "copy", m.root);
                    },
                    kKept},
        MountChange{"AnotherXfsDiskOnTheSameLoopDevice",
                    onXfs,
                    [](Mounted& m) {
                        return m.otherDisk.make(m.at + "other.img", 300, "xfs") &&
                               m.disk.givePlaceOnItsDevice(m.otherDisk);
                    },
                    kKept,
                    {},
                    ""},
        MountChange{
            "ASubfolderOfTheSameDiskBindMountedWhereItsRootWasRead",
            [](Mounted& m) { return m.disk.make(m.at + "ext4.img", 16) && m.disk.mountAt(m.root); },
            [](Mounted& m) {
                fs::create_directories(m.root + "/later");
                fs::create_directories(m.at + "view");
                if (!m.mounts.bind(m.root + "/later", m.at + "view")) return false;
                m.disk.unmount();
                return m.mounts.bind(m.at + "view", m.root);
            },
            kKept,
            {},
            ""}),
    [](const ::testing::TestParamInfo<MountChange>& info) { return info.param.what; });

}  // namespace
}  // namespace tolvin::testing
