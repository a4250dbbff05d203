// A pass over cached digests must give the receipt a plain single-threaded pass gives from
// scratch, whatever happened to the files in between. Random trees, random changes, compared
// after every change; the seed is printed on failure (TOLVIN_TEST_SEED replays one).

#include "meter/pass/digest_cache.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "meter/parts/figure_parts_codec.h"
#include "meter/pass/meter_engine_internal.h"
#include "meter/meter_test_support.h"
#include "support/file_times.h"

namespace tolvin::testing {
namespace {

namespace fs = std::filesystem;

std::uint64_t testSeed() {
    const char* given = std::getenv("TOLVIN_TEST_SEED");
    return given != nullptr && *given ? std::strtoull(given, nullptr, 10) : 20261214;
}

// Lines of every kind the pass treats, from small pools so that request ids repeat across
// files, Bash templates recur and timestamps fall on three days.
class LineMaker {
  public:
    explicit LineMaker(std::mt19937_64& random) : random_(random) {}

    std::string line() {
        const auto pick = [&](std::uint64_t n) { return random_() % n; };
        const std::string stamp = timestamp();
        switch (pick(10)) {
            case 0:
                // Now and then a paste.
                return userText(std::string(pick(8) == 0 ? 2000 + pick(900) : pick(300), 'w'),
                                stamp)
                    .dump();
            case 1:
                return userBlocks(
                           {toolResult(
                               "u" + std::to_string(pick(30)),
                               // Now and then an oversized one.
                               std::string(pick(10) == 0 ? 40000 + pick(9000) : pick(9000), 'r'))},
                           stamp)
                    .dump();
            case 2:
                return compactBoundary("c" + std::to_string(pick(6)), pick(2) ? "auto" : "manual",
                                       150000, 9000, stamp)
                    .dump();
            case 3:
                return pick(2) ? "{broken" : R"({"type":"summary","cwd":"/w/named"})";
            case 4:
                return userBlocks({imageBlock(400 * (1 + pick(4)))}, stamp).dump();
            default:
                return assistantLine(stamp);
        }
    }

    std::string lines(std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += (random_() % 15 == 0 ? "\n" : "") + line() + "\n";
        return text;
    }

  private:
    std::string timestamp() {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "2026-08-0%dT%02d:%02d:%02d.%03dZ",
                      4 + static_cast<int>(random_() % 3), static_cast<int>(random_() % 24),
                      static_cast<int>(random_() % 60), static_cast<int>(random_() % 60),
                      static_cast<int>(random_() % 1000));
        return random_() % 40 == 0 ? "" : buffer;
    }

    std::string assistantLine(const std::string& stamp) {
        static const char* const models[] = {"claude-opus-5", "claude-sonnet-5-x",
                                             "claude-haiku-4-5", "<synthetic>", "other-1"};
        static const char* const commands[] = {"git status", "grep -n \"x\" /a/b.c | wc -l",
                                               "sleep 30", "ls src/app"};
        AssistantLine l;
        if (random_() % 8 != 0) l.requestId = "r" + std::to_string(random_() % 40);
        l.model = models[random_() % 5];
        if (!stamp.empty()) l.timestamp = stamp;
        l.sessionId = "s" + std::to_string(random_() % 3);
        l.cwd = "/home/dev/p" + std::to_string(random_() % 2);
        l.usage = {static_cast<std::int64_t>(random_() % 5000),
                   static_cast<std::int64_t>(random_() % 900),
                   static_cast<std::int64_t>(random_() % 150000),
                   static_cast<std::int64_t>(random_() % 70000), 0};
        const std::string use = "u" + std::to_string(random_() % 30);
        l.content = {textBlock(std::string(random_() % 300, 't')),
                     toolUse(use, random_() % 2 ? "Bash" : "Read",
                             {{"command", commands[random_() % 4]},
                              {"file_path", "/repo/f" + std::to_string(random_() % 3)}})};
        return assistant(l).dump();
    }

    std::mt19937_64& random_;
};

// Changes a small tree of transcripts at random, the way chats and people change them.
class TreeChanger {
  public:
    TreeChanger(const fs::path& root, std::uint64_t seed, bool distinctTimes)
        : root_(root), random_(seed), lines_(random_), distinctTimes_(distinctTimes) {}

    std::string change() {
        std::vector<fs::path> files = transcripts();
        if (files.empty() || random_() % 12 == 0) return create();
        const fs::path file = files[random_() % files.size()];
        const std::string now = read(file);
        switch (random_() % 9) {
            case 0:
            case 1:
                write(file, now + lines_.lines(1 + random_() % 4), false);
                return "append to " + file.string();
            case 2:
                write(file, now + lines_.line().substr(0, 1 + random_() % 40), false);
                return "append part of a line to " + file.string();
            case 3:
                write(file, now + lines_.line() + "\n", false);
                return "complete a line of " + file.string();
            case 4:
                write(file, now.substr(0, random_() % (now.size() + 1)), false);
                return "truncate " + file.string();
            case 5:
                write(file, lines_.lines(random_() % 8), true);
                return "replace " + file.string();
            case 6:
                write(file, sameSizeRewrite(now), false);
                return "rewrite same size " + file.string();
            case 7: {
                // The same inode, larger, other bytes: what a reused inode looks like.
                write(file, lines_.lines(1 + random_() % 4) + now + lines_.lines(2), false);
                return "rewrite larger in place " + file.string();
            }
            default:
                fs::remove(file);
                return "delete " + file.string() + "; " + create();
        }
    }

  private:
    std::vector<fs::path> transcripts() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            if (entry.is_regular_file() && entry.path().extension() == ".jsonl")
                files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    std::string create() {
        static const char* const names[] = {"000-first", "chat-a", "chat-b", "zzz-last"};
        const std::string project = "p" + std::to_string(random_() % 2);
        const std::string chat = names[random_() % 4];
        const fs::path file = random_() % 3 == 0
                                  ? root_ / project / chat / "subagents" /
                                        ("agent-" + std::to_string(random_() % 3) + ".jsonl")
                                  : root_ / project / (chat + ".jsonl");
        fs::create_directories(file.parent_path());
        write(file, lines_.lines(random_() % 10), false);
        return "create " + file.string();
    }

    std::string sameSizeRewrite(std::string text) {
        for (int i = 0; i < 3 && !text.empty(); ++i) {
            char& c = text[random_() % text.size()];
            if (c >= '0' && c <= '8') ++c;
        }
        return text;
    }

    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // In place keeps the inode; otherwise a new file is renamed over the old one.
    void write(const fs::path& file, const std::string& text, bool replace) {
        const fs::path target = replace ? fs::path(file.string() + ".new") : file;
        {
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            out << text;
        }
        if (replace) fs::rename(target, file);
        if (distinctTimes_) {
            // A file system with fine times: every write moves the modification time.
            setModifiedTime(file, 1'000'000 + ++writes_);
        }
    }

    fs::path root_;
    std::mt19937_64 random_;
    LineMaker lines_;
    bool distinctTimes_;
    long writes_ = 0;
};

// The lifetime, a day so far, two whole days, and a period whose end moves on from pass to
// pass as the daemon's today does, sometimes past every line and sometimes not.
std::vector<MeterOptions> periods(const std::string& root, int step = 0) {
    MeterOptions lifetime;
    lifetime.root = root;
    MeterOptions today = lifetime;
    today.sinceInstant = "2026-08-05T00:00:00.000Z";
    today.untilInstant = "2026-08-05T18:30:00.000Z";
    MeterOptions days = lifetime;
    days.since = "2026-08-05";
    days.until = "2026-08-06";
    static const char* const movingEnds[] = {"2026-08-06T12:00:00.000Z", "2026-08-07T23:59:00.000Z",
                                             "2026-08-09T00:00:00.000Z", "2026-08-09T00:00:01Z"};
    MeterOptions movingEnd = today;
    movingEnd.untilInstant = movingEnds[step % 4];
    MeterOptions lifetimeWithParts = lifetime;
    lifetimeWithParts.withParts = true;
    return {lifetime, today, days, movingEnd, lifetimeWithParts};
}

// The receipt, and the parts when the options ask for them.
std::string receiptOf(const MeterOptions& options, unsigned threads, std::uint64_t rangeBytes,
                      MeterEngine::DigestCache* cache, std::size_t longestLine = 1 << 20) {
    GlobalAggregator agg;
    MeterEngine::runPass(options, {}, threads, agg, rangeBytes, longestLine, cache);
    std::string text = encodeReceipt(MeterEngine::buildReceipt(agg, options, 0));
    if (options.withParts) {
        text += json::encode(FigurePartsCodec::toJson(agg.gatheredParts.take(options.root)), true);
    }
    return text;
}

void runRandomChanges(std::uint64_t seed, bool distinctTimes, double settledSeconds,
                      std::size_t byteLimit = std::size_t{1} << 30) {
    TempDir dir;
    TreeChanger changer(dir.path(), seed, distinctTimes);
    MeterEngine::DigestCache cache(byteLimit, settledSeconds);
    std::mt19937_64 random(seed ^ 0x5eed);
    for (int step = 0; step < 150; ++step) {
        const std::string what = changer.change();
        for (const MeterOptions& options : periods(dir.str(), step)) {
            const std::string cold = receiptOf(options, 1, std::uint64_t{1} << 40, nullptr);
            const std::string cached =
                receiptOf(options, 1 + random() % 4, 200 + random() % 3000, &cache);
            ASSERT_EQ(cached, cold) << "seed " << seed << ", step " << step << ": " << what;
        }
        ASSERT_LE(cache.heldBytes() + cache.sessionRecords().heldBytes(), byteLimit);
    }
}

TEST(DigestCacheTest, CachedPassesMatchColdPassesAfterRandomChanges) {
    // Distinct modification times let appended files be extended rather than read again.
    runRandomChanges(testSeed(), true, 0);
}

TEST(DigestCacheTest, CachedPassesMatchColdPassesWhenWritesShareTheirTimes) {
    // Writes quicker than the file system's clock: times alone cannot tell versions apart.
    runRandomChanges(testSeed() + 1, false, MeterEngine::DigestCache::kSettledSeconds);
}

TEST(DigestCacheTest, CachedPassesMatchColdPassesAtTheMemoryBound) {
    // A bound that holds a few of the files: the others are read from their first byte.
    runRandomChanges(testSeed() + 3, true, 0, 40 << 10);
}

// The daemon runs its lifetime and today passes side by side over one cache: they share what
// they read, and each still gives the receipt of a cold pass.
TEST(DigestCacheTest, PassesSideBySideMatchColdPasses) {
    const std::uint64_t seed = testSeed() + 2;
    TempDir dir;
    TreeChanger changer(dir.path(), seed, true);
    MeterEngine::DigestCache cache(std::size_t{1} << 30, 0);
    for (int step = 0; step < 40; ++step) {
        std::string what;
        for (int i = 0; i < 3; ++i) what += changer.change() + "; ";
        const std::vector<MeterOptions> bounds = periods(dir.str(), step);
        std::vector<std::string> cached(bounds.size());
        {
            std::vector<std::jthread> passes;
            for (std::size_t p = 0; p < bounds.size(); ++p) {
                passes.emplace_back([&, p] { cached[p] = receiptOf(bounds[p], 3, 300, &cache); });
            }
        }
        for (std::size_t p = 0; p < bounds.size(); ++p) {
            ASSERT_EQ(cached[p], receiptOf(bounds[p], 1, std::uint64_t{1} << 40, nullptr))
                << "seed " << seed << ", step " << step << ", period " << p << ": " << what;
        }
    }
}

// A pass adds up each chat's figures on their own, then adds them to its totals, which is also
// what lets a later pass add the figures it kept. With one chat, the pass's receipt and review
// loops are therefore the chat's own: a figure the adding left out would differ.
TEST(DigestCacheTest, APassOfOneChatHasTheChatsOwnFigures) {
    std::mt19937_64 random(testSeed() + 4);
    LineMaker lines(random);
    for (int tree = 0; tree < 12; ++tree) {
        TempDir dir;
        const fs::path chat = dir.path() / "p0" / "chat-a.jsonl";
        fs::create_directories(chat.parent_path() / "chat-a" / "subagents");
        std::ofstream(chat, std::ios::binary) << lines.lines(300);
        std::ofstream(chat.parent_path() / "chat-a" / "subagents" / "agent-1.jsonl",
                      std::ios::binary)
            << lines.lines(100);
        for (const MeterOptions& options : periods(dir.str())) {
            MeterEngine::DigestCache cache;
            GlobalAggregator agg;
            MeterEngine::runPass(options, {}, 1, agg, std::uint64_t{1} << 40, 1 << 20, &cache);
            UnreadableEntries unreadable;
            const auto groups =
                MeterEngine::discoverSessionGroups(dir.str(), RealFileSystem::shared(), unreadable);
            ASSERT_EQ(groups.size(), 1u);
            const auto record =
                cache.sessionRecords().find(options, MeterEngine::chatKey(groups.front()));
            ASSERT_NE(record, nullptr);
            const std::string pass = encodeReceipt(MeterEngine::buildReceipt(agg, options, 0));
            const auto passLoops = MeterEngine::buildLoopDetail(agg);
            agg.totals() = PassTotals{};
            record->totals.addTo(agg.totals());
            EXPECT_EQ(encodeReceipt(MeterEngine::buildReceipt(agg, options, 0)), pass)
                << "tree " << tree;
            EXPECT_TRUE(MeterEngine::buildLoopDetail(agg) == passLoops) << "tree " << tree;
        }
    }
}

// A chat without a line in the period adds only counts (its skipped lines, its sub-agent
// files) and its session ids: its record keeps those alone, not a whole set of totals, and a
// pass that adds them from the record ends where metering the chat again does.
TEST(DigestCacheTest, AChatWithoutALineInThePeriodKeepsOnlyItsCounts) {
    TempDir dir;
    const fs::path before = dir.path() / "p0" / "chat-before.jsonl";
    fs::create_directories(before.parent_path() / "chat-before" / "subagents");
    AssistantLine earlier;
    earlier.requestId = "r-earlier";
    earlier.timestamp = "2026-08-04T10:00:00.000Z";
    earlier.sessionId = "chat-before";
    earlier.usage = {100, 10, 0, 0, 0};
    std::ofstream(before, std::ios::binary) << assistant(earlier).dump() << "\n{broken\n";
    earlier.requestId = "r-earlier-agent";
    std::ofstream(before.parent_path() / "chat-before" / "subagents" / "agent-1.jsonl",
                  std::ios::binary)
        << assistant(earlier).dump() << "\n";
    AssistantLine within = earlier;
    within.requestId = "r-within";
    within.timestamp = "2026-08-05T10:00:00.000Z";
    within.sessionId = "chat-within";
    std::ofstream(dir.path() / "p0" / "chat-within.jsonl", std::ios::binary)
        << assistant(within).dump() << "\n";
    const MeterOptions today = periods(dir.str())[1];

    MeterEngine::DigestCache cache(std::size_t{1} << 30, 0);
    const std::string cold = receiptOf(today, 1, std::uint64_t{1} << 40, nullptr);
    ASSERT_EQ(receiptOf(today, 1, std::uint64_t{1} << 40, &cache), cold);
    EXPECT_EQ(receiptOf(today, 1, std::uint64_t{1} << 40, &cache), cold) << "added from records";

    UnreadableEntries unreadable;
    for (const auto& group :
         MeterEngine::discoverSessionGroups(dir.str(), RealFileSystem::shared(), unreadable)) {
        const auto record = cache.sessionRecords().find(today, MeterEngine::chatKey(group));
        ASSERT_NE(record, nullptr);
        const bool wholeTotals = record->totals.heldBytes() >= sizeof(PassTotals);
        EXPECT_EQ(wholeTotals, group.sessionId == "chat-within") << group.sessionId;
    }
}

std::int64_t turnsOfPass(const MeterOptions& options, MeterEngine::DigestCache& cache) {
    GlobalAggregator agg;
    MeterEngine::runPass(options, {}, 1, agg, std::uint64_t{1} << 40, 1 << 20, &cache);
    return agg.totalTurns;
}

// A chat whose record still holds is not metered again: the record's figures are what the pass
// adds (a doctored record shows it). Once the chat changes, it is metered again.
TEST(DigestCacheTest, AChatIsAddedFromItsRecordWhileTheRecordHolds) {
    std::mt19937_64 random(testSeed() + 5);
    LineMaker lines(random);
    TempDir dir;
    fs::create_directories(dir.path() / "p0");
    std::ofstream(dir.path() / "p0" / "chat-a.jsonl", std::ios::binary) << lines.lines(60);
    std::ofstream(dir.path() / "p0" / "chat-b.jsonl", std::ios::binary) << lines.lines(60);
    MeterEngine::DigestCache cache(std::size_t{1} << 30, 0);
    MeterOptions options;
    options.root = dir.str();
    const std::int64_t turns = turnsOfPass(options, cache);

    UnreadableEntries unreadable;
    const auto groups =
        MeterEngine::discoverSessionGroups(dir.str(), RealFileSystem::shared(), unreadable);
    std::map<std::string, MeterEngine::SessionRecords::Ref> doctored;
    for (const auto& group : groups) {
        const std::string key = MeterEngine::chatKey(group);
        auto record = cache.sessionRecords().find(options, key);
        ASSERT_NE(record, nullptr);
        auto copy = std::make_shared<MeterEngine::SessionRecord>(*record);
        PassTotals totals;
        record->totals.addTo(totals);
        totals.totalTurns += 1000;
        copy->totals = MeterEngine::KeptTotals(std::move(totals));
        doctored.emplace(key, std::move(copy));
    }
    cache.sessionRecords().keep(options, doctored);
    EXPECT_EQ(turnsOfPass(options, cache), turns + 2000);
    EXPECT_EQ(turnsOfPass(options, cache), turns + 2000) << "the records are kept for later";

    // The last chat grows by a turn that changes nothing the first chat's figures came from.
    AssistantLine growth;
    growth.requestId = "a-request-met-once";
    growth.model = "claude-opus-5";
    growth.timestamp = "2026-08-05T10:00:00.000Z";
    growth.usage = {100, 10, 0, 0, 0};
    growth.content = {textBlock("done")};
    const fs::path last = dir.path() / "p0" / "chat-b.jsonl";
    std::ofstream(last, std::ios::binary | std::ios::app) << assistant(growth).dump() << "\n";
    setModifiedTime(last, 2'000'000);
    MeterEngine::DigestCache fresh(std::size_t{1} << 30, 0);
    EXPECT_EQ(turnsOfPass(options, cache), turnsOfPass(options, fresh) + 1000)
        << "the grown chat is metered again, the other still added from its record";
}

// The records of each bounds have a share of the room, so passes with other bounds do not push
// them out; past a few bounds, those used longest ago go.
TEST(DigestCacheTest, RecordsOfOtherBoundsKeepTheirShareOfTheRoom) {
    auto record = std::make_shared<MeterEngine::SessionRecord>();
    record->files.push_back({std::string(200, 'f'), 10, 1});
    const std::size_t one = MeterEngine::SessionRecords::bytesOf("chat-00", *record);
    MeterEngine::SessionRecords records(4 * (3 * one + one / 2));  // three records per bounds
    auto boundsOf = [](const std::string& since) {
        MeterOptions options;
        options.root = "/r";
        options.sinceInstant = since;
        return options;
    };
    auto fill = [&](const MeterOptions& bounds) {
        std::map<std::string, MeterEngine::SessionRecords::Ref> met;
        for (int chat = 0; chat < 5; ++chat) met.emplace("chat-0" + std::to_string(chat), record);
        records.keep(bounds, met);
    };
    const MeterOptions lifetime = boundsOf("2026-01-01T00:00:00Z");
    const MeterOptions today = boundsOf("2026-12-14T00:00:00Z");
    for (int pass = 0; pass < 3; ++pass) {
        fill(lifetime);
        fill(today);
    }
    for (const MeterOptions* bounds : {&lifetime, &today}) {
        EXPECT_NE(records.find(*bounds, "chat-02"), nullptr);
        EXPECT_EQ(records.find(*bounds, "chat-03"), nullptr) << "past the bounds' share";
    }
    for (const char* since : {"a", "b", "c"}) fill(boundsOf(since));
    EXPECT_EQ(records.find(lifetime, "chat-00"), nullptr) << "used longest ago";
    EXPECT_NE(records.find(today, "chat-00"), nullptr);
    EXPECT_LE(records.heldBytes(), 4 * (3 * one + one / 2));
}

class DigestCacheFixture : public MeterFixture {
  protected:
    std::string receipt(MeterEngine::DigestCache* cache) {
        return receiptOf(options(), 2, 256, cache);
    }
};

// An unchanged tree is not read again, a grown file only past what was cached, and files that
// disappear leave the cache.
TEST_F(DigestCacheFixture, ReadsOnlyWhatChangedAndForgetsWhatDisappeared) {
    MeterEngine::DigestCache cache(std::size_t{1} << 30, 0);
    std::mt19937_64 random(3);
    LineMaker make(random);
    const std::string a = dir.write("p/a.jsonl", make.lines(40));
    dir.write("p/b.jsonl", make.lines(40));
    const std::string cold = receipt(nullptr);
    EXPECT_EQ(receipt(&cache), cold);
    EXPECT_EQ(cache.fileCount(), 2u);

    // Unreadable bytes prove nothing is read: a cached file is not opened again.
    UnreadableEntries unreadable;
    auto groups =
        MeterEngine::discoverSessionGroups(dir.str(), RealFileSystem::shared(), unreadable);
    EXPECT_TRUE(MeterEngine::planReading(groups, 256, 1 << 20, &cache).ranges.empty());

    std::ofstream(a, std::ios::app) << make.lines(3);
    setModifiedTime(a, 2'000'000);
    const MeterEngine::ReadPlan plan = MeterEngine::planReading(groups, 256, 1 << 20, &cache);
    ASSERT_FALSE(plan.ranges.empty());
    EXPECT_GT(plan.ranges.front().begin, 0u);
    EXPECT_EQ(receipt(&cache), receipt(nullptr));
    // It keeps what it read: every line a cache filled afresh would hold.
    MeterEngine::DigestCache fresh(std::size_t{1} << 30, 0);
    receipt(&fresh);
    EXPECT_EQ(cache.lineCount(), fresh.lineCount());

    fs::remove(a);
    EXPECT_EQ(receipt(&cache), receipt(nullptr));
    EXPECT_EQ(cache.fileCount(), 1u);
}

// An assistant turn of its own, with 1,234 input tokens.
std::string markedTurn(const std::string& requestId) {
    AssistantLine line;
    line.requestId = requestId;
    line.timestamp = "2026-08-05T12:00:00.000Z";
    line.usage = {1234, 10, 0, 0, 0};
    return assistant(line).dump() + "\n";
}

// A line changed in place and a line added between two passes: the file grew, its first and
// last kilobytes are as they were, and the changed line lies between them.
TEST_F(DigestCacheFixture, AFileChangedInPlaceAndThenGrownIsReadAgain) {
    MeterEngine::DigestCache cache(std::size_t{1} << 30, 0);
    std::mt19937_64 random(5);
    LineMaker make(random);
    std::string text = make.lines(60) + markedTurn("the-middle-turn") + make.lines(60);
    const std::string path = dir.write("p/a.jsonl", text);
    setModifiedTime(path, 1'000'000);
    ASSERT_EQ(receipt(&cache), receipt(nullptr));

    const std::string input = "\"input_tokens\":1234";
    const std::size_t at = text.find(input);
    ASSERT_NE(at, std::string::npos);
    ASSERT_GT(at, 8192u);
    ASSERT_LT(at + 8192, text.size());
    text[at + input.size() - 4] = '7';
    rewriteWithModifiedTime(path, text + make.lines(1), 1'000'001);
    EXPECT_EQ(receipt(&cache), receipt(nullptr));
}

// The line feed that ended the last line kept becomes a space, and the line goes on: the lines
// up to the old end read the same, but the file now holds one longer line there.
TEST_F(DigestCacheFixture, ALastLineThatGoesOnIsReadAgain) {
    MeterEngine::DigestCache cache(std::size_t{1} << 30, 0);
    std::mt19937_64 random(10);
    LineMaker make(random);
    std::string text = make.lines(20) + markedTurn("the-last-turn");
    const std::string path = dir.write("p/a.jsonl", text);
    setModifiedTime(path, 1'000'000);
    ASSERT_EQ(receipt(&cache), receipt(nullptr));

    text.back() = ' ';
    rewriteWithModifiedTime(path, text + make.line() + "\n", 1'000'001);
    EXPECT_EQ(receipt(&cache), receipt(nullptr));
}

// What was kept of a file gives way to what a later pass read of a shorter version of it.
TEST_F(DigestCacheFixture, AFileCutShortIsKeptAtItsNewLength) {
    MeterEngine::DigestCache cache(std::size_t{1} << 30, 0);
    std::mt19937_64 random(6);
    LineMaker make(random);
    const std::string text = make.lines(60);
    const std::string path = dir.write("p/a.jsonl", text);
    setModifiedTime(path, 1'000'000);
    receipt(&cache);
    rewriteWithModifiedTime(path, text.substr(0, text.rfind('\n', text.size() / 2) + 1), 1'000'001);
    EXPECT_EQ(receipt(&cache), receipt(nullptr));

    UnreadableEntries unreadable;
    const auto groups =
        MeterEngine::discoverSessionGroups(dir.str(), RealFileSystem::shared(), unreadable);
    EXPECT_TRUE(MeterEngine::planReading(groups, 256, 1 << 20, &cache).ranges.empty());
}

// Digests made with one length limit say nothing of a pass with another.
TEST_F(DigestCacheFixture, DigestsKeepTheLineLengthLimitTheyWereMadeWith) {
    MeterEngine::DigestCache cache(std::size_t{1} << 30, 0);
    std::mt19937_64 random(7);
    LineMaker make(random);
    setModifiedTime(dir.write("p/a.jsonl", make.lines(40)), 1'000'000);
    receiptOf(options(), 2, 256, &cache, 1 << 20);
    EXPECT_EQ(receiptOf(options(), 2, 256, &cache, 300),
              receiptOf(options(), 1, 256, nullptr, 300));
}

// Modification times set centuries away neither overflow nor make a file trusted.
TEST_F(DigestCacheFixture, FarAwayTimesAreHandled) {
    MeterEngine::DigestCache cache(std::size_t{1} << 30, 0);
    std::mt19937_64 random(8);
    LineMaker make(random);
    const std::string far = dir.write("p/far.jsonl", make.lines(20));
    const std::string past = dir.write("p/past.jsonl", make.lines(20));
    setModifiedTime(far, 40'000'000'000);
    setModifiedTime(past, -40'000'000'000);
    EXPECT_EQ(receipt(&cache), receipt(nullptr));
    EXPECT_EQ(receipt(&cache), receipt(nullptr));
}

// A file kept by a pass over one folder leaves the cache once it is gone, whatever folder the
// next pass goes over.
TEST_F(DigestCacheFixture, FilesGoneFromAnotherFolderAreForgotten) {
    MeterEngine::DigestCache cache(std::size_t{1} << 30, 0);
    std::mt19937_64 random(9);
    LineMaker make(random);
    dir.write("one/p/a.jsonl", make.lines(20));
    const std::string b = dir.write("two/p/b.jsonl", make.lines(20));
    MeterOptions one = options();
    one.root = dir.str() + "/one";
    MeterOptions two = options();
    two.root = dir.str() + "/two";
    receiptOf(one, 2, 256, &cache);
    receiptOf(two, 2, 256, &cache);
    EXPECT_EQ(cache.fileCount(), 2u);
    fs::remove(b);
    receiptOf(one, 2, 256, &cache);
    EXPECT_EQ(cache.fileCount(), 1u);
}

}  // namespace
}  // namespace tolvin::testing
