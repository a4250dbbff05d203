#include "app/shell/feed_watchers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/files/atomic_file.h"
#include "base/json/json_doc.h"
#include "feed/feed_json.h"
#include "feed/feed_samples.h"
#include "meter/receipt/receipt_file.h"
#include "support/temp_dir.h"

namespace tolvin::shellapp {
namespace {

using testing::TempDir;

TEST(FeedFileWatcher, ReadNowDecodesAFeedAndFillsWhatMayBeMissing) {
    TempDir dir;
    json::Json document = json::parse(FeedJson::encode(FeedSamples::full()));
    document.erase("sessions_all");
    document.erase("windows");
    const auto feed = FeedFileWatcher::readNow(dir.write("feed.json", document.dump()));
    ASSERT_TRUE(feed);
    EXPECT_TRUE(feed->sessionsAll.empty());
    EXPECT_EQ(feed->sessions, FeedSamples::full().sessions);

    document.erase("today");
    EXPECT_EQ(FeedFileWatcher::readNow(dir.write("feed.json", document.dump())), std::nullopt);
    EXPECT_EQ(FeedFileWatcher::readNow(dir.write("feed.json", "{")), std::nullopt);
    EXPECT_EQ(FeedFileWatcher::readNow(dir.str() + "/missing"), std::nullopt);
    EXPECT_EQ(FeedFileWatcher::modificationDate(dir.str() + "/missing"), std::nullopt);
    EXPECT_TRUE(FeedFileWatcher::modificationDate(dir.str() + "/feed.json"));
}

TEST(FeedFileWatcher, DeliversDecodedFeedsThroughTheExecutor) {
    TempDir dir;
    const std::string path = dir.str() + "/tolvin-feed.json";
    Feed feed = FeedSamples::full();
    feed.unreadable.reset();
    writeFileAtomically(path, FeedJson::encode(feed));
    std::filesystem::create_directory(dir.str() + "/projects");  // the feed's chats are there
    std::vector<std::function<void()>> queued;
    std::vector<FeedReading> delivered;
    FeedFileWatcher watcher(
        path, dir.str() + "/projects",
        [&](std::function<void()> work) { queued.push_back(std::move(work)); },
        [&](const FeedReading& reading) { delivered.push_back(reading); });
    watcher.start();
    watcher.stop();
    ASSERT_EQ(queued.size(), 1u);
    queued.front()();
    EXPECT_EQ(delivered, (std::vector<FeedReading>{{feed, std::nullopt}}));
}

// The projects root is looked at beside each read of the feed, on the watcher's side, and goes
// over with it: what the root became before the hand-off ran changes nothing. A root that is gone
// while the feed shows chats was moved away, not never made, and is said as one that cannot be
// read; gone while the feed shows none, it is a new user's. What the engine could not read inside
// the root is said in the same place, unless the root itself cannot be read.
TEST(FeedFileWatcher, HandsEachFeedOverWithTheProjectsRootAsItWasWhenRead) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string path = dir.str() + "/tolvin-feed.json";
    const std::string root = dir.str() + "/projects";
    const auto clear = [&] { fs::remove_all(root); };
    const std::string gone = "cannot read " + root + ": No such file or directory";
    Feed noChats;
    noChats.generatedAt = "2026-12-14T10:00:00.000Z";
    const struct {
        std::function<void()> make;
        std::optional<std::string> problem;
        Feed feed = FeedSamples::full();
    } roots[] = {
        {clear, std::nullopt, noChats},
        {clear, gone},
        {[&] { fs::create_directory(root); }, std::nullopt},
        {[&] { dir.write("projects", "a file"); }, "cannot read " + root + ": Not a directory"},
        {[&] { fs::create_symlink(dir.path() / "unmounted/projects", root); }, gone},
    };
    std::vector<std::function<void()>> queued;
    std::vector<FeedReading> delivered;
    FeedFileWatcher watcher(
        path, root, [&](std::function<void()> work) { queued.push_back(std::move(work)); },
        [&](const FeedReading& reading) { delivered.push_back(reading); });
    const std::string leftOut =
        "could not read 1 folder under " + root + " (-srv-backup); the figures leave them out";
    int written = 0;
    for (std::size_t at = 0; at < std::size(roots); ++at) {
        const auto& state = roots[at];
        for (const bool engineLeftSomeOut : {false, true}) {
            Feed feed = state.feed;
            feed.unreadable.reset();
            if (engineLeftSomeOut) feed.unreadable = UnreadableEntries{1, 0, root + "/-srv-backup"};
            clear();
            state.make();
            feed.generatedAt = "2026-12-14T10:00:0" + std::to_string(written++) + ".000Z";
            writeFileAtomically(path, FeedJson::encode(feed));
            watcher.pollOnce();
            clear();
            fs::create_directory(root);
            ASSERT_EQ(queued.size(), 1u);
            queued.front()();
            queued.clear();
            ASSERT_EQ(delivered.size(), 1u);
            const std::optional<std::string> problem =
                state.problem || !engineLeftSomeOut ? state.problem : leftOut;
            EXPECT_EQ(delivered.front(), (FeedReading{feed, problem}))
                << "root " << at << (engineLeftSomeOut ? " with folders left out" : "");
            delivered.clear();
        }
    }
}

// Figures the engine keeps because another folder stands where they were read from are said as
// the engine wrote them, in the windows and the tray alike.
TEST(FeedFileWatcher, AnotherFolderInTheRootsPlaceIsSaidFromTheFeed) {
    TempDir dir;
    const std::string root = dir.str() + "/projects";
    std::filesystem::create_directory(root);
    json::Json document = json::parse(FeedJson::encode(FeedSamples::full()));
    document["unreadable"] = json::Json{{"folders", 1},
                                        {"files", 0},
                                        {"first", root},
                                        {"as_last_read", true},
                                        {"another_folder", true}};
    const auto feed = FeedFileWatcher::readNow(dir.write("feed.json", document.dump()));
    ASSERT_TRUE(feed);
    EXPECT_EQ(projectsRootProblem(root, &*feed),
              root + " is another folder than the one read; the figures are as last read");
}

// Before any feed is read (the engine writes none while a root is away and it kept no figures,
// as after a restart of the computer), a receipt that counts chats tells a root gone after it
// held them from a new user's, never made. A root that is there is looked at as it is.
TEST(FeedFileWatcher, WithoutAFeedTheReceiptTellsARootGoneFromOneNeverMade) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string root = dir.str() + "/projects";
    const std::string receiptPath = dir.str() + "/receipt.json";
    Receipt withChats;
    withChats.totals.sessions = 2;
    withChats.totals.spent_usd = 51.7;
    const std::optional<std::string> gone = "cannot read " + root + ": No such file or directory";
    const std::optional<std::string> emptied =
        root + " holds none of the chats read from it; the figures are as last read";
    enum class Root { away, empty, holdingAChat };
    const struct {
        const char* what;
        Root root;
        std::optional<Receipt> receipt;
        std::optional<std::string> readFrom;
        std::optional<std::string> problem;
    } cases[] = {
        {"no receipt", Root::away, std::nullopt, std::nullopt, std::nullopt},
        {"a receipt of no chat", Root::away, Receipt{}, std::nullopt, std::nullopt},
        {"a receipt counting chats", Root::away, withChats, std::nullopt, gone},
        {"a receipt counting chats, the root there", Root::holdingAChat, withChats, std::nullopt,
         std::nullopt},
        {"a receipt counting chats, an empty folder there", Root::empty, withChats, root, emptied},
        {"no receipt, an empty folder there", Root::empty, std::nullopt, std::nullopt,
         std::nullopt},
        {"a receipt of another projects folder", Root::away, withChats,
         dir.str() + "/elsewhere", std::nullopt},
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        fs::remove(receiptPath);
        if (c.root != Root::away) fs::create_directory(root);
        if (c.root == Root::holdingAChat) {
            fs::create_directory(root + "/-p");
            dir.write("projects/-p/chat.jsonl", "");
        }
        if (c.receipt) {
            ::tolvin::ReceiptFile::write(*c.receipt, receiptPath, RealFileSystem::shared(),
                                         c.readFrom);
        }
        EXPECT_EQ(projectsRootProblem(root, nullptr, receiptPath), c.problem) << c.what;
    }
    fs::remove_all(root);
    dir.write("receipt.json", "{");
    EXPECT_EQ(projectsRootProblem(root, nullptr, receiptPath), std::nullopt) << "undecodable";
}

TEST(NamesFileWatcher, DeliversTheWholeNamesDocument) {
    TempDir dir;
    const std::string path = dir.str() + "/names.json";
    const NamesStore::Persisted names{
        "tolvin.names.v0", "2026-12-14T10:00:00.000Z", {{"s1", {"title", "ai"}}}};
    NamesStore::save(names, path);
    std::vector<NamesStore::Persisted> delivered;
    NamesFileWatcher watcher(
        path, [](std::function<void()> work) { work(); },
        [&](const NamesStore::Persisted& value) { delivered.push_back(value); });
    watcher.pollOnce();
    EXPECT_EQ(delivered, std::vector<NamesStore::Persisted>{names});
    EXPECT_EQ(NamesFileWatcher::readNow(dir.str() + "/missing"), std::nullopt);
}

}  // namespace
}  // namespace tolvin::shellapp
