/*
 * Checks that discovery with KeptFolderListings finds the same files as discovery without it,
 * while listing fewer folders. A listing is kept with its folder's stamp and may stand for as long
 * as the stamp is unchanged and was old enough when looked at. The tests steer both sides:
 * StampedFileSystem can hold a stamp still, and the clock given to KeptFolderListings decides how
 * old the stamps seem. A last test uses a file system without stamps, where nothing may be kept.
 */
#include "daemon/transcripts/kept_folder_listings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "daemon/transcripts/session_discovery.h"
#include "support/forwarding_file_system.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The machine's file system with its kinds and stamps. A folder's stamp can be held as it was,
// as a change within one step of the folder's clock leaves it.
struct StampedFileSystem final : testing::ForwardingFileSystem {
    // Forwarded so that listings carry each entry's kind as the real file system tells it.
    std::optional<std::vector<DirectoryEntry>> listDirectoryEntries(
        const std::string& path) const override {
        return real().listDirectoryEntries(path);
    }
    std::optional<FolderStamp> folderStamp(const std::string& path) const override {
        if (const auto held = heldStamps.find(path); held != heldStamps.end()) return held->second;
        return real().folderStamp(path);
    }
    // Keyed by the full path exactly as discovery asks for it; a path not in the map gets its real
    // stamp.
    std::map<std::string, FolderStamp> heldStamps;
};

// Takes the later of the two times, since either one may be the recent change, and turns
// nanoseconds into seconds.
double stampSeconds(const FolderStamp& stamp) {
    return static_cast<double>(std::max(stamp.modifiedNanoseconds, stamp.changedNanoseconds)) / 1e9;
}

// The tree has main chats, a file that is no chat, nested sub-agents and, in p/z, a sub-agent
// folder without a main chat beside it. The folder elsewhere is there for the link case to point
// at.
void layOut(const TempDir& root) {
    for (const char* path : {"p/a.jsonl", "p/b.jsonl", "p/notes.txt", "p/a/subagents/x.jsonl",
                             "p/a/subagents/deep/y.jsonl", "p/z/subagents/w.jsonl", "q/c.jsonl",
                             "elsewhere/v.jsonl"}) {
        root.write(path, "");
    }
}

TEST(KeptFolderListingsTest, EveryChangeOfTheTreeIsFoundAndNothingElseIsListedAgain) {
    const std::pair<const char*, std::function<void(const TempDir&)>> changes[] = {
        {"nothing", [](const TempDir&) {}},
        {"a new chat", [](const TempDir& r) { r.write("p/new.jsonl", ""); }},
        {"a chat removed", [](const TempDir& r) { fs::remove(r.path() / "p/b.jsonl"); }},
        {"a chat renamed",
         [](const TempDir& r) { fs::rename(r.path() / "p/a.jsonl", r.path() / "p/e.jsonl"); }},
        {"a sub-agent deep below",
         [](const TempDir& r) { r.write("p/a/subagents/deep/n.jsonl", ""); }},
        {"a new sub-agent folder", [](const TempDir& r) { r.write("p/b/subagents/n.jsonl", ""); }},
        {"a sub-agent folder removed",
         [](const TempDir& r) { fs::remove_all(r.path() / "p/a/subagents/deep"); }},
        {"a subagents folder replaced",
         [](const TempDir& r) {
             // The new folder is built beside the old one and then renamed, so the path stays the
             // same while the folder behind it is another one.
             r.write("p/a/next/n.jsonl", "");
             fs::remove_all(r.path() / "p/a/subagents");
             fs::rename(r.path() / "p/a/next", r.path() / "p/a/subagents");
         }},
        {"a new project", [](const TempDir& r) { r.write("n/m.jsonl", ""); }},
        {"a project removed", [](const TempDir& r) { fs::remove_all(r.path() / "q"); }},
        {"a link to a folder in a subagents folder",
         [](const TempDir& r) {
             fs::create_directory_symlink(r.path() / "elsewhere", r.path() / "p/z/subagents/l");
         }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        TempDir root;
        layOut(root);
        const StampedFileSystem stamped;
        // Every folder's times are older than the time step: each listing is trusted.
        KeptFolderListings kept([] { return KeptFolderListings::systemClock() + 100; });
        // Discovers without the kept listings, on the tree as it is at the moment of the call, and
        // so serves as the reference before and after the change.
        const auto fresh = [&] { return SessionDiscovery::discover(root.str(), stamped).files; };
        EXPECT_EQ(SessionDiscovery::discover(root.str(), stamped, kept).files, fresh());
        // Taken after the first look has filled the listings, so any growth during the second look
        // would be a folder listed again.
        const std::size_t listed = kept.listingCount();
        EXPECT_EQ(SessionDiscovery::discover(root.str(), stamped, kept).files, fresh());
        EXPECT_EQ(kept.listingCount(), listed);  // the same stamps: nothing listed again

        change(root);
        EXPECT_EQ(SessionDiscovery::discover(root.str(), stamped, kept).files, fresh());
        // The second look after the change checks what the first one stored: a stale or
        // half-updated listing would show up here.
        EXPECT_EQ(SessionDiscovery::discover(root.str(), stamped, kept).files, fresh());
    }
}

TEST(KeptFolderListingsTest, AFolderChangedWithinOneStepOfItsClockIsListedAgain) {
    // An entry added while the folder's times are within one step of the clock can leave its
    // stamp as it was. The held stamp stands for that; the look must still find the entry.
    for (const double age : {0.5, 1.9, 10.0}) {
        SCOPED_TRACE(age);
        TempDir root;
        layOut(root);
        const std::string project = root.str() + "/p";
        StampedFileSystem stamped;
        const FolderStamp stamp = *stamped.folderStamp(project);
        // Held before the first look, so that the listing is kept under this very stamp and the
        // new file below cannot alter it.
        stamped.heldStamps[project] = stamp;
        // The clock stands still at the stamp plus the age, however long the test takes.
        KeptFolderListings kept([&] { return stampSeconds(stamp) + age; });
        SessionDiscovery::discover(root.str(), stamped, kept);

        root.write("p/new.jsonl", "");
        const auto files = SessionDiscovery::discover(root.str(), stamped, kept).files;
        const bool found = std::any_of(files.begin(), files.end(), [&](const DaemonFile& file) {
            return file.path == project + "/new.jsonl";
        });
        // Past the step, a held stamp is what an unchanged folder gives: the listing stands.
        EXPECT_EQ(found, age < KeptFolderListings::kTimeGranularitySeconds);
    }
}

TEST(KeptFolderListingsTest, SeamsThatTellNoStampsListEveryFolderEachTime) {
    struct Counting final : testing::ForwardingFileSystem {
        std::optional<std::vector<std::string>> listDirectory(
            const std::string& path) const override {
            // Counts calls from a const method, hence the mutable counter.
            ++listings;
            return real().listDirectory(path);
        }
        mutable int listings = 0;
    } counting;
    TempDir root;
    layOut(root);
    KeptFolderListings kept([] { return KeptFolderListings::systemClock() + 100; });
    const auto first = SessionDiscovery::discover(root.str(), counting, kept).files;
    const int once = counting.listings;
    EXPECT_EQ(SessionDiscovery::discover(root.str(), counting, kept).files, first);
    // The second look must ask for as many listings as the first; a kept one would make the total
    // smaller.
    EXPECT_EQ(counting.listings, 2 * once);
    EXPECT_EQ(kept.keptCount(), 0u);
}

}  // namespace
}  // namespace tolvin
