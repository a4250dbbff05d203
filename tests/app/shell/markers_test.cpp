/*
 * Writes, reads and removes the small marker files that record onboarding, an open desk and a
 * deliberate quit, and checks their bytes, mode and place. The fixture points the home at a
 * temporary folder, so the real path functions can run unchanged. The desk and quit calls take a
 * flag for an installed program, and false puts their files under "dev"; onboarding takes no such
 * flag.
 */
#include "app/shell/markers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/file_inspection.h"
#include "support/scoped_home.h"

namespace tolvin::shellapp {
namespace {

using testing::contentsOf;
using testing::modeOf;
using testing::ScopedHome;

class MarkersTest : public ::testing::Test {
  protected:
    ScopedHome home_;
    const FileSystem& fs_ = RealFileSystem::shared();
    // Must come after home_, which it is worked out from.
    std::string app_ = home_.applicationFolder();
};

TEST_F(MarkersTest, MarkersHoldExactlyTheirBytesWithMode0600) {
    // 2026-03-05T10:20:30.75Z: the fraction is dropped.
    Paths::writeOnboardingMarker(1772706030.75, fs_);
    Paths::writeDeskOpenMarker(true, fs_, false);
    Paths::writeDeliberateQuitMarker(fs_, false);

    EXPECT_EQ(contentsOf(app_ + "/onboarded.marker"), "onboarded_at=2026-03-05T10:20:30Z\n");
    EXPECT_EQ(contentsOf(app_ + "/dev/desk-open.marker"), "open=true\n");
    EXPECT_EQ(contentsOf(app_ + "/dev/deliberate-quit.marker"), "quit=true\n");
    EXPECT_EQ(modeOf(app_ + "/onboarded.marker"), 0600);
    EXPECT_EQ(modeOf(app_ + "/dev/desk-open.marker"), 0600);
    EXPECT_EQ(modeOf(app_ + "/dev/deliberate-quit.marker"), 0600);

    Paths::writeDeskOpenMarker(false, fs_, false);
    EXPECT_EQ(contentsOf(app_ + "/dev/desk-open.marker"), "open=false\n");
    // Four letters, "=", five letters and a newline make 11 bytes: the rewrite leaves nothing of
    // the earlier text behind.
    EXPECT_EQ(contentsOf(app_ + "/dev/desk-open.marker").size(), 11u);
}

TEST_F(MarkersTest, InstalledMarkersSitAtTheTopAndOnboardingNeverInDev) {
    Paths::writeDeskOpenMarker(true, fs_, true);
    Paths::writeDeliberateQuitMarker(fs_, true);
    Paths::writeOnboardingMarker(0, fs_);
    EXPECT_TRUE(std::filesystem::exists(app_ + "/desk-open.marker"));
    EXPECT_TRUE(std::filesystem::exists(app_ + "/deliberate-quit.marker"));
    // None of the three writes may make "dev", not even as an empty folder.
    EXPECT_FALSE(std::filesystem::exists(app_ + "/dev"));
    EXPECT_TRUE(Paths::isOnboarded(fs_));

    Paths::writeOnboardingMarker(0, fs_, home_.dir().str() + "/base");
    EXPECT_TRUE(std::filesystem::exists(home_.dir().str() + "/base/onboarded.marker"));
}

TEST_F(MarkersTest, RemovingTheQuitMarkerSucceedsWhetherOrNotItExists) {
    // No marker has been written yet, so this is the missing case; the second removal below has a
    // file to delete.
    EXPECT_NO_THROW(Paths::removeDeliberateQuitMarker(fs_, false));
    Paths::writeDeliberateQuitMarker(fs_, false);
    EXPECT_NO_THROW(Paths::removeDeliberateQuitMarker(fs_, false));
    EXPECT_FALSE(std::filesystem::exists(app_ + "/dev/deliberate-quit.marker"));
}

TEST_F(MarkersTest, DeskReopensWhenTheMarkerHoldsOpenTrueAnywhereInUtf8) {
    const std::string marker = app_ + "/dev/desk-open.marker";
    struct Case {
        const char* bytes;
        bool reopens;
    };
    // The text is matched with its case and may stand anywhere, but the whole file must be valid
    // UTF-8: the byte 0xFF in the last row spoils a marker that does hold "open=true".
    const Case cases[] = {
        {"open=true\n", true},
        {"x open=true y", true},
        {"open=false\n", false},
        {"open=TRUE\n", false},
        {"", false},
        {"open=true\xff\n", false},
    };
    // A missing marker means the desk stays closed, and is no error.
    EXPECT_FALSE(Paths::deskOpenMarkerSaysOpen(fs_, false));
    for (const auto& c : cases) {
        fs_.writeFileAtomically(marker, c.bytes, 0600);
        EXPECT_EQ(Paths::deskOpenMarkerSaysOpen(fs_, false), c.reopens) << c.bytes;
    }
}

TEST_F(MarkersTest, AFolderThatCannotBeMadeFailsTheWrite) {
    const std::string blocked = home_.dir().str() + "/blocked";
    // A plain file at the base path means no folder can be made there, and the failure must reach
    // the caller as an exception.
    home_.dir().write("blocked", "a file where the folder should be");
    EXPECT_THROW(Paths::writeDeskOpenMarker(true, fs_, false, blocked), std::system_error);
    EXPECT_THROW(Paths::writeOnboardingMarker(0, fs_, blocked), std::system_error);
}

}  // namespace
}  // namespace tolvin::shellapp
