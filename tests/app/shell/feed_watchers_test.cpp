#include "app/shell/feed_watchers.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/files/atomic_file.h"
#include "base/json/json_doc.h"
#include "feed/feed_json.h"
#include "feed/feed_samples.h"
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
    writeFileAtomically(path, FeedJson::encode(FeedSamples::full()));
    std::vector<std::function<void()>> queued;
    std::vector<Feed> delivered;
    FeedFileWatcher watcher(
        path, [&](std::function<void()> work) { queued.push_back(std::move(work)); },
        [&](const Feed& feed) { delivered.push_back(feed); });
    watcher.start();
    watcher.stop();
    ASSERT_EQ(queued.size(), 1u);
    queued.front()();
    EXPECT_EQ(delivered, std::vector<Feed>{FeedSamples::full()});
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
