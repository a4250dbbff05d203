// `tolvind --once` over a projects folder read where a mount stood, or on a disk of its own, and
// scanned again once the mount or the disk changed: the same place gives what it holds, and
// nothing is said; another folder keeps what was read, says so, and leaves receipt.json as it was.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cli/once_command.h"
#include "meter/receipt/receipt_file.h"
#include "support/loop_disk.h"
#include "support/scoped_env.h"
#include "support/scoped_home.h"
#include "support/scoped_mounts.h"
#include "support/transcript_lines.h"

namespace tolvin::testing {
namespace {

namespace fs = std::filesystem;

// The folders of a case: the projects folder and what may be mounted at it or above it. The
// mounts go before the disks, and both before the home.
struct Place {
    explicit Place(const ScopedHome& home)
        : top(home.dir().str() + "/claude"), root(top + "/projects"), at(home.dir().str()) {
        fs::create_directories(at + "/runtime");
    }

    // A source folder of the same disk, holding an empty projects folder.
    std::string source(const std::string& name) const {
        fs::create_directories(at + "/" + name + "/projects");
        return at + "/" + name;
    }
    // A chat of one $25 turn written at `relative` below the projects folder.
    void writeChat(const std::string& relative, const std::string& requestId) const {
        AssistantLine reply;
        reply.usage.output = 1'000'000;
        reply.requestId = requestId;
        fs::create_directories(fs::path(root + "/" + relative).parent_path());
        std::ofstream(root + "/" + relative) << jsonl({assistant(reply)});
    }

    std::string top;   // the projects folder's parent
    std::string root;  // the projects folder
    std::string at;    // where sources and images are made
    LoopDisk disk, otherDisk;
    ScopedMounts mounts;
};

// What a scan told: its status, its lines, the receipt's spend and its report.
std::string scan(const ScopedHome& home, const std::string& root) {
    ScopedEnv zemberRoot("ZEMBER_ROOT", root);
    ScopedEnv claudeConfig("CLAUDE_CONFIG_DIR", nullptr);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const int status = cli::runOnceCommand();
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    const std::size_t scanned = out.rfind("scanned");
    const std::string report = scanned == std::string::npos ? out : out.substr(scanned);
    const auto receipt = ReceiptFile::keptTotals(home.applicationFolder() + "/receipt.json");
    for (std::size_t at; (at = err.find(root)) != std::string::npos;)
        err.replace(at, root.size(), "<root>");
    return fmt::format("{}; {}; receipt {}; {}", status, err, receipt ? receipt->spent_usd : -1.0,
                       report.substr(0, report.find("feed:")));
}

struct Step {
    std::function<bool(Place&)> change;  // false when it cannot be done here
    const char* seen;                    // the scan after it
};

struct Case {
    const char* what;
    // Makes the projects folder, before its three chats are written; false when it cannot be
    // done here.
    std::function<bool(Place&)> setUp;
    std::vector<Step> steps;
};

constexpr const char* kAllKept =
    "0; tolvind: <root> is another folder than the one read; the figures are as last read\n; "
    "receipt 75; scanned 0 files in 0 chats: $0.00 at list rates\n"
    "kept:    $75.00 as last read, in 3 more chats; $75.00 in all\n";
constexpr const char* kKeptBesideANewChat =
    "0; tolvind: <root> is another folder than the one read; the figures are as last read\n; "
    "receipt 100; scanned 1 file in 1 chat: $25.00 at list rates\n"
    "kept:    $75.00 as last read, in 3 more chats; $100.00 in all\n";
constexpr const char* kAChatLess =
    "0; ; receipt 50; scanned 2 files in 2 chats: $50.00 at list rates\n";

bool onXfs(Place& p) {
    fs::create_directories(p.root);
    return p.disk.make(p.at + "/xfs.img", 300, "xfs") && p.disk.mountAt(p.root);
}

bool onExt4(Place& p) {
    fs::create_directories(p.root);
    return p.disk.make(p.at + "/ext4.img", 16) && p.disk.mountAt(p.root);
}

// A FUSE mount at `folder` of a copy of the folder `source` it showed, without the chat r/u (at
// `chat` in the copy): another source.
bool fuseFromACopyWithoutAChat(Place& p, const std::string& source, const std::string& folder,
                               const std::string& chat) {
    const std::string copy = p.at + "/copy";
    fs::copy(source, copy, fs::copy_options::recursive);
    fs::remove(copy + "/" + chat);
    return p.mounts.fuse(copy, folder);
}

// Each case starts from the same three chats, read once; each step then changes the folders and
// scans again.
TEST(OnceCommandTest, TheSamePlaceIsTheSameDiskAndMountAsRead) {
    const Case cases[] = {
        {"a bind mount of a folder of the same disk at the projects folder, unmounted, a chat "
         "deleted, mounted again",
         [](Place& p) {
             fs::create_directories(p.root);
             return p.mounts.bind(p.source("bound") + "/projects", p.root);
         },
         {{[](Place& p) {
               p.mounts.unmount(p.root);
               fs::remove(p.at + "/bound/projects/r/u.jsonl");
               return true;
           },
           kAllKept},
          {[](Place& p) { return p.mounts.bind(p.at + "/bound/projects", p.root); }, kAChatLess}}},
        {"an XFS disk on another loop device, a chat deleted",
         onXfs,
         {{[](Place& p) {
               if (!p.disk.comeBackOnAnotherDevice()) return false;
               fs::remove(p.root + "/r/u.jsonl");
               return true;
           },
           kAChatLess}}},
        {"another XFS disk on the same loop device, a chat written",
         onXfs,
         {{[](Place& p) {
               if (!(p.otherDisk.make(p.at + "/other.img", 300, "xfs") &&
                     p.disk.givePlaceOnItsDevice(p.otherDisk))) {
                   return false;
               }
               p.writeChat("w/x.jsonl", "new");
               return true;
           },
           kKeptBesideANewChat}}},
        {"a subfolder of the same disk bind-mounted where the disk's root was read",
         onExt4,
         {{[](Place& p) {
               p.writeChat("later/w/x.jsonl", "new");
               const std::string view = p.source("view");
               if (!p.mounts.bind(p.root + "/later", view)) return false;
               p.disk.unmount();
               return p.mounts.bind(view, p.root);
           },
           kKeptBesideANewChat}}},
        {"a FUSE mount at the projects folder, unmounted, then mounted from another source",
         [](Place& p) {
             fs::create_directories(p.root);
             return p.mounts.fuse(p.source("fused") + "/projects", p.root);
         },
         {{[](Place& p) {
               p.mounts.unmount(p.root);
               return true;
           },
           kAllKept},
          {[](Place& p) {
               return fuseFromACopyWithoutAChat(p, p.at + "/fused/projects", p.root, "r/u.jsonl");
           },
           "0; tolvind: <root> is another folder than the one read; the figures are as last "
           "read\n; receipt 75; scanned 2 files in 2 chats: $50.00 at list rates\n"
           "kept:    $25.00 as last read, in 1 more chat; $75.00 in all\n"}}},
        {"a FUSE mount above the projects folder, unmounted, a projects folder made there with a "
         "chat, then mounted from another source",
         [](Place& p) {
             fs::create_directories(p.top);
             return p.mounts.fuse(p.source("fused"), p.top);
         },
         {{[](Place& p) {
               p.mounts.unmount(p.top);
               p.writeChat("w/x.jsonl", "new");
               return true;
           },
           kKeptBesideANewChat},
          {[](Place& p) {
               return fuseFromACopyWithoutAChat(p, p.at + "/fused", p.top, "projects/r/u.jsonl");
           },
           "0; tolvind: <root> is another folder than the one read; the figures are as last "
           "read\n; receipt 100; scanned 2 files in 2 chats: $50.00 at list rates\n"
           "kept:    $50.00 as last read, in 2 more chats; $100.00 in all\n"}}},
    };
    std::string notPossible;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedHome home;
        Place place(home);
        if (!c.setUp(place)) {
            notPossible += fmt::format("\n  {}", c.what);
            continue;
        }
        for (const char* chat : {"p/s.jsonl", "q/t.jsonl", "r/u.jsonl"})
            place.writeChat(chat, chat);
        EXPECT_EQ(scan(home, place.root),
                  "0; ; receipt 75; scanned 3 files in 3 chats: $75.00 at list rates\n");
        for (std::size_t k = 0; k < c.steps.size(); ++k) {
            if (!c.steps[k].change(place)) {
                notPossible += fmt::format("\n  {} (step {})", c.what, k + 1);
                break;
            }
            EXPECT_EQ(scan(home, place.root), c.steps[k].seen) << "step " << k + 1;
        }
    }
    if (!notPossible.empty()) GTEST_SKIP() << "not possible here:" << notPossible;
}

}  // namespace
}  // namespace tolvin::testing
