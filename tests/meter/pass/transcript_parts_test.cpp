// Each transcript's part of a lifetime pass's figures: whatever way the pass meters a chat, the
// parts hold every turn once, with the spend the receipt counted, and name the folders they were
// read from.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "base/numbers/money.h"
#include "meter/meter_test_support.h"
#include "meter/parts/turn_key.h"
#include "meter/pass/digest_cache.h"
#include "meter/pass/meter_engine_internal.h"
#include "support/permission_bound.h"

namespace tolvin::testing {
namespace {

namespace fs = std::filesystem;

AssistantLine turn(const std::string& id, int second, std::int64_t input,
                   std::int64_t cacheRead = 0) {
    AssistantLine l;
    if (!id.empty()) l.requestId = id;
    l.timestamp = at(second);
    l.usage = {input, 40, cacheRead, 0, 0};
    return l;
}

// What the parts add up to when each turn counts once, in the parts' order.
struct PartSums {
    double spentUsd = 0;
    std::int64_t turns = 0;
    double avoidableUsd = 0;
};

PartSums sumsOf(const FigureParts& figures) {
    PartSums sums;
    std::set<std::uint64_t> counted;
    for (const TranscriptPart& part : figures.parts) {
        double shares = 0;
        for (double share : part.wasteShare) shares += share;
        for (double share : part.macFirstShare) shares += share;
        for (const PartTurn& t : part.turns) {
            if (t.key != 0 && !counted.insert(t.key).second) continue;
            sums.spentUsd += t.spentUsd;
            sums.turns += 1;
            sums.avoidableUsd += shares * t.spentUsd;
        }
    }
    return sums;
}

struct PassOutcome {
    Receipt receipt;
    FigureParts parts;
};

PassOutcome outcomeOf(GlobalAggregator& agg, const MeterOptions& options) {
    return {MeterEngine::buildReceipt(agg, options, 0), agg.gatheredParts.take(options.root)};
}

// Two projects: a chat with streamed turns, a turn repeated later in its own transcript, a line
// without a request id and a nested sub-agent; another chat resumed from it, repeating two of its
// turns; and turns far apart on a large context, so that the chats have avoidable spend.
class TranscriptPartsTest : public MeterFixture {
  protected:
    void SetUp() override {
        AssistantLine streamed = turn("r1", 0, 100);
        AssistantLine streamedEnd = turn("r1", 1, 150);
        streamedEnd.usage.output = 90;
        alpha_ = writeMain(
            "proj-a", "alpha",
            {assistant(streamed), assistant(streamedEnd), assistant(turn("r2", 60, 2000)),
             assistant(turn("", 70, 5)), assistant(turn("r1", 80, 150)),
             assistant(turn("r4", 1000, 1000, 180000)), assistant(turn("r5", 5000, 1000, 180000))});
        agent_ = dir.write("proj-a/alpha/subagents/deep/er/agent.jsonl",
                           jsonl({assistant(turn("s1", 90, 700))}));
        beta_ = writeMain("proj-b", "beta",
                          {assistant(streamedEnd), assistant(turn("r2", 60, 2000)),
                           assistant(turn("r3", 200, 3000))});
    }

    MeterOptions withParts() const {
        MeterOptions o = options();
        o.withParts = true;
        return o;
    }

    const TranscriptPart& partAt(const FigureParts& figures, const std::string& path) const {
        for (const TranscriptPart& part : figures.parts) {
            if (part.path == path) return part;
        }
        ADD_FAILURE() << "no part for " << path;
        static const TranscriptPart none;
        return none;
    }

    std::string alpha_, agent_, beta_;
};

TEST_F(TranscriptPartsTest, PartsAddUpToTheReceiptInEveryWayAPassMeters) {
    const MeterOptions o = withParts();
    MeterEngine::DigestCache cache;
    const auto cached = [&] {
        GlobalAggregator agg;
        MeterEngine::runPass(o, {}, 2, agg, 256, 1 << 20, &cache);
        return outcomeOf(agg, o);
    };
    const auto whileReading = [&](unsigned threads, std::uint64_t rangeBytes) {
        GlobalAggregator agg;
        MeterEngine::runPass(o, {}, threads, agg, rangeBytes);
        return outcomeOf(agg, o);
    };
    const auto scannedFirst = [&] {
        GlobalAggregator agg;
        UnreadableEntries unreadable;
        const auto groups = MeterEngine::discoverSessionGroups(o.root, RealFileSystem::shared(),
                                                               unreadable, &agg.gatheredParts);
        const MeterEngine::ReadPlan plan = MeterEngine::planReading(groups, 128);
        MeterEngine::scanBashOccurrences(plan, o, agg, 2, {});
        auto digests = MeterEngine::startDigesting(plan, o, 2);
        MeterEngine::processSessionGroups(groups, plan, *digests, o, {}, agg);
        return outcomeOf(agg, o);
    };
    const auto once = [&] {
        MeterEngine::ReceiptWithUnreadable pass = MeterEngine::runOnce(o);
        return PassOutcome{pass.receipt, pass.parts};
    };
    const std::pair<const char*, std::function<PassOutcome()>> modes[] = {
        {"metered and recorded", cached},
        {"replayed from the records", cached},
        {"metered while reading, one thread", [&] { return whileReading(1, 1ull << 40); }},
        {"metered while reading, small ranges", [&] { return whileReading(3, 100); }},
        {"the pre-pass first, without a cache", scannedFirst},
        {"once", once},
    };
    std::optional<FigureParts> first;
    for (const auto& [name, run] : modes) {
        SCOPED_TRACE(name);
        const PassOutcome outcome = run();
        const PartSums sums = sumsOf(outcome.parts);
        ASSERT_EQ(outcome.parts.parts.size(), 3u);
        EXPECT_NEAR(round6(sums.spentUsd), outcome.receipt.totals.spent_usd, 1e-9);
        EXPECT_EQ(sums.turns, outcome.receipt.totals.turns);
        const double avoidable =
            outcome.receipt.waste.total_usd + outcome.receipt.mac_first.total_usd;
        ASSERT_GT(avoidable, 0);
        EXPECT_NEAR(sums.avoidableUsd, avoidable, 2e-6);
        if (!first) first = outcome.parts;
        EXPECT_TRUE(outcome.parts == *first) << "another way gave other parts";
    }
    UnreadableEntries unreadable;
    for (const auto& group :
         MeterEngine::discoverSessionGroups(o.root, RealFileSystem::shared(), unreadable)) {
        EXPECT_NE(cache.sessionRecords().find(o, MeterEngine::chatKey(group)), nullptr)
            << "the second cached pass replays " << group.sessionId;
    }
}

// What is added to the receipt later is added to these sums: they must be what it was rounded from.
TEST_F(TranscriptPartsTest, ThePassGivesTheSumsItsReceiptIsRoundedFrom) {
    const MeterEngine::ReceiptWithUnreadable pass = MeterEngine::runNotingUnreadable(withParts());
    const Receipt& r = pass.receipt;
    EXPECT_EQ(round6(pass.sums.spentUsd), r.totals.spent_usd);
    ASSERT_EQ(pass.sums.spentByDay.size(), r.by_day.size());
    for (const ReceiptByDay& day : r.by_day) {
        EXPECT_EQ(round6(pass.sums.spentByDay.at(day.date)), day.spent_usd) << day.date;
    }
    for (const ReceiptWasteCategory& c : r.waste.categories) {
        EXPECT_EQ(round6(pass.sums.wasteUsd[static_cast<std::size_t>(c.key)]), c.usd) << c.label;
    }
    for (const ReceiptMacFirstCategory& c : r.mac_first.categories) {
        EXPECT_EQ(round6(pass.sums.macFirstUsd[static_cast<std::size_t>(c.key)]), c.usd) << c.label;
    }
    EXPECT_GT(r.waste.total_usd, 0);
}

// A transcript lists each turn it holds once: the turns counted in it with their final spend,
// the turns it repeats from another with that turn's spend, and each line without a request id.
TEST_F(TranscriptPartsTest, EveryTurnIsListedOnceWithTheSpendOfTheTurnCounted) {
    const FigureParts figures = MeterEngine::runNotingUnreadable(withParts()).parts;
    const auto keysOf = [](const TranscriptPart& part) {
        std::vector<std::uint64_t> keys;
        for (const PartTurn& t : part.turns) keys.push_back(t.key);
        return keys;
    };
    const TranscriptPart& alpha = partAt(figures, alpha_);
    const TranscriptPart& beta = partAt(figures, beta_);
    EXPECT_THAT(keysOf(alpha), ::testing::ElementsAre(partTurnKey("r1"), partTurnKey("r2"), 0,
                                                      partTurnKey("r4"), partTurnKey("r5")));
    EXPECT_THAT(keysOf(beta),
                ::testing::ElementsAre(partTurnKey("r1"), partTurnKey("r2"), partTurnKey("r3")));
    EXPECT_THAT(keysOf(partAt(figures, agent_)), ::testing::ElementsAre(partTurnKey("s1")));
    ASSERT_EQ(beta.turns.size(), 3u);
    EXPECT_EQ(beta.turns[0].spentUsd, alpha.turns[0].spentUsd) << "the streamed turn's last line";
    EXPECT_EQ(beta.turns[1].spentUsd, alpha.turns[1].spentUsd);
    EXPECT_GT(alpha.turns[0].spentUsd, 0);
    EXPECT_EQ(alpha.turns[0].instant, *iso8601::parse(at(0)));
    EXPECT_EQ(alpha.chat, std::string(dir.str() + "/proj-a") + '\0' + "alpha");
}

TEST_F(TranscriptPartsTest, PartsNameTheIdentityOfEveryFolderUpToTheRoot) {
    const FigureParts figures = MeterEngine::runNotingUnreadable(withParts()).parts;
    // Each folder is on the temporary folder's file system, none a mount root, with the one
    // identity of its own that file system gives.
    const std::optional<std::string> ownIdentity = figures.rootIdentity.fileSystemIdentity;
    EXPECT_NE(ownIdentity.value_or(""), "");
    const auto identityOf = [&](const fs::path& folder) {
        struct stat info {};
        EXPECT_EQ(::stat(folder.c_str(), &info), 0) << folder;
        struct statfs fileSystemInfo {};
        EXPECT_EQ(::statfs(folder.c_str(), &fileSystemInfo), 0) << folder;
        std::uint64_t fileSystem = 0;
        std::memcpy(&fileSystem, &fileSystemInfo.f_fsid, sizeof fileSystem);
        FolderIdentity identity{static_cast<std::uint64_t>(info.st_dev),
                                static_cast<std::uint64_t>(info.st_ino), fileSystem, false};
        identity.fileSystemIdentity = ownIdentity;
        return identity;
    };
    const fs::path root = dir.path();
    EXPECT_EQ(figures.rootIdentity, identityOf(root));
    const std::vector<fs::path> agentFolders = {root / "proj-a/alpha/subagents/deep/er",
                                                root / "proj-a/alpha/subagents/deep",
                                                root / "proj-a/alpha/subagents",
                                                root / "proj-a/alpha",
                                                root / "proj-a",
                                                root};
    std::vector<FolderIdentity> expected;
    for (const fs::path& folder : agentFolders) expected.push_back(identityOf(folder));
    EXPECT_EQ(partAt(figures, agent_).folders, expected);
    EXPECT_EQ(partAt(figures, beta_).folders,
              (std::vector<FolderIdentity>{identityOf(root / "proj-b"), identityOf(root)}));
}

// Only a transcript read whole is a read part: one that cannot be opened, or is gone when the
// pass reaches it, gives none, and the rest of its chat still does.
TEST_F(TranscriptPartsTest, ATranscriptNotReadWholeGivesNoPart) {
    const auto pathsOf = [](const FigureParts& figures) {
        std::vector<std::string> paths;
        for (const TranscriptPart& part : figures.parts) paths.push_back(part.path);
        return fmt::format("{}", fmt::join(paths, " "));
    };
    fs::permissions(agent_, fs::perms::none);
    const std::string closed = runBoundByPermissions(
        [&] { return pathsOf(MeterEngine::runNotingUnreadable(withParts()).parts); });
    fs::permissions(agent_, fs::perms::owner_all);
    EXPECT_EQ(closed, alpha_ + " " + beta_);

    const MeterOptions o = withParts();
    GlobalAggregator agg;
    UnreadableEntries unreadable;
    const auto groups = MeterEngine::discoverSessionGroups(o.root, RealFileSystem::shared(),
                                                           unreadable, &agg.gatheredParts);
    const MeterEngine::ReadPlan plan = MeterEngine::planReading(groups, 64);
    fs::remove(alpha_);
    auto digests = MeterEngine::startDigesting(plan, o, 2);
    MeterEngine::processSessionGroups(groups, plan, *digests, o, {}, agg);
    const FigureParts goneMidway = agg.gatheredParts.take(o.root);
    EXPECT_EQ(pathsOf(goneMidway), agent_ + " " + beta_);

    // A project folder closed for a moment while the pass planned its reading: its transcripts,
    // whose sizes it could not know, open again when it reads them, yet were not read whole.
    const std::string projectA = (dir.path() / "proj-a").string();
    const std::string closedForAMoment = runBoundByPermissions([&] {
        GlobalAggregator pass;
        UnreadableEntries unread;
        const auto listed = MeterEngine::discoverSessionGroups(o.root, RealFileSystem::shared(),
                                                               unread, &pass.gatheredParts);
        fs::permissions(projectA, fs::perms::none);
        const MeterEngine::ReadPlan planned = MeterEngine::planReading(listed, 64);
        fs::permissions(projectA, fs::perms::owner_all);
        auto ranges = MeterEngine::startDigesting(planned, o, 2);
        MeterEngine::processSessionGroups(listed, planned, *ranges, o, {}, pass);
        return pathsOf(pass.gatheredParts.take(o.root));
    });
    fs::permissions(projectA, fs::perms::owner_all);
    EXPECT_EQ(closedForAMoment, beta_);
}

}  // namespace
}  // namespace tolvin::testing
