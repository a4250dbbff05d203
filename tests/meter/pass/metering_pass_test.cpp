/*
 * Lays out small transcript trees in a temporary folder, runs the metering pass over them, whole
 * or stage by stage, and checks what comes out. Tests of the outcome read a Receipt; those that
 * vary threads, range size or longest line call runPass into a fresh GlobalAggregator and build
 * the receipt from that. Tests of single stages go in the pass's own order: discoverSessionGroups
 * finds the files, planReading cuts them into ranges, and scanning, digesting and processing then
 * work from that plan. Tests that take permissions away give them back before they end.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>

#include <fstream>
#include <limits>

#include "meter/pass/digest_cache.h"
#include "meter/pass/meter_engine_internal.h"
#include "meter/meter_test_support.h"
#include "support/permission_bound.h"

namespace tolvin::testing {
namespace {

// A turn with one input count and the fixture's first instant. The id becomes the requestId, so
// turns meant to be counted apart need different ids; the same line written twice adds one turn,
// which several tests below rely on.
AssistantLine simple(const std::string& id, std::int64_t input = 10) {
    AssistantLine l;
    l.requestId = id;
    l.usage.input = input;
    l.timestamp = at(0);
    return l;
}

class MeteringPassTest : public MeterFixture {};

TEST_F(MeteringPassTest, DiscoveryGroupsMainAndSubagentFiles) {
    writeMain("proj-b", "abc", {assistant(simple("1"))});
    // Sub-agent files are looked for at any depth below "subagents", so this one two folders down
    // still belongs to chat "abc".
    dir.write("proj-b/abc/subagents/deep/er/agent.jsonl", jsonl({assistant(simple("2"))}));
    dir.write("proj-b/only-agents/subagents/x.jsonl", jsonl({assistant(simple("3"))}));
    dir.write("proj-b/empty/subagents/readme.txt", "not a transcript");
    // A chat folder counts through its "subagents" folder: "nested" has none, so it makes no
    // group, while "empty" makes one although it holds no transcript.
    dir.write("proj-b/nested/elsewhere/ignored.jsonl", jsonl({assistant(simple("4"))}));
    writeMain("proj-a", "zzz", {assistant(simple("5"))});
    dir.write("not-a-project.jsonl", jsonl({assistant(simple("6"))}));

    UnreadableEntries unreadable;
    auto groups =
        MeterEngine::discoverSessionGroups(dir.str(), RealFileSystem::shared(), unreadable);
    EXPECT_EQ(unreadable, UnreadableEntries{});
    ASSERT_EQ(groups.size(), 4u);
    // Groups come in order of session id, not of project: "zzz" lies in proj-a, yet it follows the
    // three chats of proj-b.
    EXPECT_EQ(groups[0].sessionId, "abc");
    EXPECT_EQ(groups[0].subagentFiles.size(), 1u);
    EXPECT_EQ(groups[1].sessionId, "empty");
    EXPECT_TRUE(groups[1].subagentFiles.empty());
    EXPECT_EQ(groups[2].sessionId, "only-agents");
    EXPECT_FALSE(groups[2].mainFile.has_value());
    EXPECT_EQ(groups[3].sessionId, "zzz");

    // Turns 1, 2, 3 and 5 are metered; 4 and 6 lie outside any chat. "empty" is a group but has no
    // turn, so only three sessions are counted.
    Receipt r = meter();
    EXPECT_EQ(r.totals.turns, 4);
    EXPECT_EQ(r.totals.sessions, 3);
    EXPECT_EQ(r.flags.subagent_files, 2);
    EXPECT_EQ(r.flags.subagent_turns, 2);
}

// What cannot be read is left out and counted, the first met named; everything beside it, in the
// same chat or its sub-agent folder, is still metered.
TEST_F(MeteringPassTest, UnreadableFoldersAndFilesCostOnlyThemselves) {
    writeMain("p", "s", {assistant(simple("1"))});
    writeSubagent("p", "s", "a", {assistant(simple("2"))});
    dir.write("p/s/subagents/locked/b.jsonl", jsonl({assistant(simple("3"))}));
    dir.write("p/s/subagents/open/c.jsonl", jsonl({assistant(simple("4"))}));
    writeMain("p", "closed-file", {assistant(simple("5"))});
    dir.write("p/closed-chat/subagents/d.jsonl", jsonl({assistant(simple("6"))}));
    writeMain("closed-project", "e", {assistant(simple("7"))});
    std::filesystem::create_directories(dir.path() / "p" / "folder.jsonl");  // named like a chat
    for (const char* closed :
         {"p/s/subagents/locked", "p/closed-file.jsonl", "p/closed-chat", "closed-project"}) {
        std::filesystem::permissions(dir.path() / closed, std::filesystem::perms::none);
    }

    // Mode bits do not stop a process running as root, so the pass runs inside this helper. The
    // body hands its findings back as one string, and the check is made outside.
    const std::string outcome = runBoundByPermissions([&] {
        const auto pass = MeterEngine::runNotingUnreadable(options());
        const Receipt& receipt = pass.receipt;
        const UnreadableEntries& unreadable = pass.unreadable;
        // The root and the slash after it are cut off to leave a relative path. This needs a
        // non-empty first entry, since substr throws when the start lies past the end.
        return fmt::format("turns {}, sub-agent turns {}, unreadable folders {} files {}, first {}",
                           receipt.totals.turns, receipt.flags.subagent_turns, unreadable.folders,
                           unreadable.files, unreadable.first.substr(dir.str().size() + 1));
    });
    // Metered are turns 1, 2 and 4, the last two from sub-agents. The folders are "locked",
    // "closed-chat" and "closed-project"; the files are "closed-file.jsonl" and the folder named
    // "folder.jsonl", which is counted as a file because of its name.
    EXPECT_EQ(outcome,
              "turns 3, sub-agent turns 2, unreadable folders 3 files 2, first closed-project");
    // Access is given back so that the temporary folder can be emptied and removed.
    for (const char* closed :
         {"p/s/subagents/locked", "p/closed-file.jsonl", "p/closed-chat", "closed-project"}) {
        std::filesystem::permissions(dir.path() / closed, std::filesystem::perms::owner_all);
    }
}

// A root that is there but cannot be listed hides every chat: the pass counts it as a folder it
// could not read, the first, rather than pass for an empty history. A root not there at all is a
// new user's, and nothing is counted.
TEST_F(MeteringPassTest, ARootThatCannotBeListedIsCountedAndAMissingOneIsNot) {
    namespace fs = std::filesystem;
    writeMain("p", "s", {assistant(simple("1"))});
    dir.write("file", "not a folder");
    fs::create_directories(dir.path() / "closed/p");
    fs::permissions(dir.path() / "closed", fs::perms::none);
    const std::string seen = runBoundByPermissions([&] {
        std::string out;
        // "closed" and "file" exist but cannot be listed, and "not-there" is missing. "p" is the
        // readable control: taken as a root it holds only a loose transcript and no project
        // folder, which is nothing to report.
        for (const char* root : {"closed", "file", "not-there", "p"}) {
            UnreadableEntries unreadable;
            MeterEngine::discoverSessionGroups(dir.str() + "/" + root, RealFileSystem::shared(),
                                               unreadable);
            out += fmt::format("{}: {} {} {}\n", root, unreadable.folders, unreadable.files,
                               unreadable.first == dir.str() + "/" + root ? "itself" : "-");
        }
        return out;
    });
    // Restored before the check, so the folder can be removed whatever the comparison gives.
    fs::permissions(dir.path() / "closed", fs::perms::owner_all);
    EXPECT_EQ(seen, "closed: 1 0 itself\nfile: 1 0 itself\nnot-there: 0 0 -\np: 0 0 -\n");
}

// Linux names are bytes; the receipt is UTF-8 and must still encode.
TEST_F(MeteringPassTest, NamesThatAreNotUtf8AreRepairedIntoTheReceipt) {
    AssistantLine line = simple("1", 1000);
    // The two chats differ only in their last raw byte, FE against FD. Each stray byte is repaired
    // to one U+FFFD, so both names read the same in the receipt, and grouping has to go by the raw
    // names to keep them apart.
    dir.write("-home-me-caf\xE9/ab\xFF\xFE.jsonl", jsonl({assistant(line)}));
    dir.write("-home-me-caf\xE9/ab\xFF\xFE/subagents/x.jsonl", jsonl({assistant(simple("2"))}));
    dir.write("-home-me-caf\xE9/ab\xFF\xFD.jsonl", jsonl({assistant(simple("3"))}));
    Receipt r = meter();
    const std::string repaired = "ab\xEF\xBF\xBD\xEF\xBF\xBD";
    ASSERT_EQ(r.top_sessions.size(), 2u);  // two files whose names repair alike stay two chats
    EXPECT_EQ(r.top_sessions[0].sessionId, repaired);
    EXPECT_EQ(r.top_sessions[1].sessionId, repaired);
    // The sub-agent file is matched to its chat by the unrepaired folder name.
    EXPECT_EQ(r.flags.subagent_files, 1);
    ASSERT_EQ(r.by_project.size(), 1u);
    // The project's name loses its leading dash, and its lone E9 byte becomes the three bytes EF
    // BF BD.
    EXPECT_EQ(r.by_project[0].project, "home-me-caf\xEF\xBF\xBD");
    EXPECT_NO_THROW(encodeReceipt(r));
}

TEST_F(MeteringPassTest, EmptyOrMissingRootGivesZerosWithoutProgress) {
    for (const std::string& root : {dir.str(), dir.str() + "/missing"}) {
        MeterOptions o;
        o.root = root;
        int calls = 0;
        Receipt r = MeterEngine::run(o, [&](const MeterProgress&) { ++calls; });
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(r.totals, ReceiptTotals{});
        // The category lists keep their full length with nothing metered, so a reader of the
        // receipt finds the same entries for an empty history as for a long one.
        EXPECT_EQ(r.waste.categories.size(), 4u);
        EXPECT_EQ(r.mac_first.categories.size(), 3u);
    }
}

TEST_F(MeteringPassTest, ProgressCoversThePrePassThenTheGroups) {
    writeMain("p", "a", {assistant(simple("1", 7))});
    writeMain("p", "b", {assistant(simple("2", 5))});
    writeSubagent("p", "b", "x", {assistant(simple("3", 1))});
    std::vector<MeterProgress> reports;
    MeterEngine::run(options(), [&](const MeterProgress& p) { reports.push_back(p); });
    // Stops here on an empty list, on which front() and back() below would be undefined.
    ASSERT_GE(reports.size(), 2u);
    // Files done, files in all, tokens metered. The pre-pass goes through the three files with the
    // tokens still at 0; the groups then bring them to 7 + 5 + 1 = 13.
    EXPECT_EQ(reports.front(), (MeterProgress{1, 3, 0}));
    // The last report of each phase is always made, even within 0.1 s of the one before.
    EXPECT_NE(std::find(reports.begin(), reports.end(), MeterProgress{3, 3, 0}), reports.end());
    EXPECT_EQ(reports.back(), (MeterProgress{3, 3, 13}));
}

TEST_F(MeteringPassTest, BadLinesAreSkippedAndCounted) {
    std::string good = jsonl({assistant(simple("1"))});
    // Two odd lines are not among the skipped: the one of only spaces and a tab, and the one with
    // a stray FF byte, which is read as its repaired text. The second copy of the good line adds
    // no turn.
    dir.write("p/s.jsonl",
              "   \t\n\r\n{\"type\":\n[1,2]\n" + good +
                  "{\"type\":\"assistant\",\"message\":{\"usage\":{\"input_tokens\":\"5\"}}}\n" +
                  "{\"type\":\"user\",\"message\":{\"content\":\"caf\xFF\"}}\n" + good);
    Receipt r = meter();
    EXPECT_EQ(r.flags.skipped_lines, 4);  // "\r", truncated object, array, string token count
    EXPECT_EQ(r.totals.turns, 1);
}

// Lines that once crashed the pass, or were read again by every range they overlapped, are
// metered or passed over and counted, alike whatever the threads and the range size.
TEST_F(MeteringPassTest, HugeAndOddLinesAreMeteredOrCounted) {
    AssistantLine turn = simple("1");
    turn.timestamp = "2026-01-21T00:00:00Z";
    const std::string good = jsonl({assistant(turn)});
    // About 100,000 bytes long, this line stays under the 150,000 given to runPass below, so it is
    // metered, and its day must still come out as 2026-01-21.
    AssistantLine longStamp = simple("2");
    longStamp.timestamp = "2026-01-21T00:00:00." + std::string(100000, '1') + "Z";
    const std::string longText = jsonl({userText(std::string(5000, 'x'))});
    // With 200,000 characters of text this is past the 150,000-byte limit, so it is passed over
    // and counted once, however many ranges it would span.
    const std::string tooLong = jsonl({userText(std::string(200000, 'x'))});
    struct Case {
        const char* name;
        std::string bytes;
        std::int64_t turns;
        std::int64_t skipped;
        std::int64_t sessionIds;
    };
    const Case cases[] = {
        // The long id takes a block of its own; the next text once went to a null block.
        {"first text of a range over 64 KiB",
         "{\"sessionId\":\"" + std::string(70000, 'A') + "\"}\n" + good, 1, 0, 1},
        {"timestamp with 100,000 fraction digits", jsonl({assistant(longStamp)}), 1, 0, 0},
        {"line longer than many ranges", good + longText + longText + good, 1, 0, 0},
        {"line longer than the longest line held", good + tooLong + good, 1, 1, 0},
        {"file ending inside a line too long to hold", good + tooLong.substr(0, tooLong.size() - 2),
         1, 1, 0},
    };
    for (const Case& c : cases) {
        TempDir root;
        root.write("p/s.jsonl", c.bytes);
        MeterOptions o;
        o.root = root.str();
        // The first pair reads the whole file as one range on one thread. At 256 bytes the
        // 5,000-character line is about twenty ranges long, and at 4,096 it is still longer than
        // one.
        for (auto [threads, rangeBytes] :
             {std::pair{1u, 1ull << 40}, {4u, 256ull}, {2u, 4096ull}}) {
            SCOPED_TRACE(::testing::Message()
                         << c.name << ", " << threads << " threads, ranges of " << rangeBytes);
            // A new aggregator for each round, since a pass adds to what the aggregator already
            // holds.
            GlobalAggregator agg;
            MeterEngine::runPass(o, {}, threads, agg, rangeBytes, 150000);
            const Receipt r = MeterEngine::buildReceipt(agg, o, 0);
            EXPECT_EQ(r.totals.turns, c.turns);
            EXPECT_EQ(r.flags.skipped_lines, c.skipped);
            EXPECT_EQ(r.flags.distinct_session_ids, c.sessionIds);
            // One day in every case: both copies of the good turn, and the turn with the long
            // fraction, fall on the same date.
            ASSERT_EQ(r.by_day.size(), 1u);
            EXPECT_EQ(r.by_day[0].date, "2026-01-21");
        }
    }
}

// Ranges end where lines start: a line longer than a range lies in one range, read by it alone.
TEST_F(MeteringPassTest, RangesAreCutAtLineStarts) {
    const std::string text = "{}\n" + std::string(1000, ' ') + "{}\n{}\n{}\n";
    writeMain("p", "s", {});
    // Writes the chat's file again with exact bytes, so that the offsets checked below are known:
    // the long line starts at 3 and its spaces end at 1003.
    dir.write("p/s.jsonl", text);
    UnreadableEntries unreadable;
    const auto groups =
        MeterEngine::discoverSessionGroups(dir.str(), RealFileSystem::shared(), unreadable);
    const MeterEngine::ReadPlan plan = MeterEngine::planReading(groups, 64);
    ASSERT_EQ(plan.files.size(), 1u);
    std::uint64_t next = 0;
    int holdingTheLongLine = 0;
    for (const MeterEngine::ReadRange& range : plan.ranges) {
        // Each range begins where the last one ended, starting from 0. With the check of the final
        // end against the file's size, this shows that no byte is left out or read twice.
        EXPECT_EQ(range.begin, next);
        EXPECT_TRUE(range.begin == 0 || text[range.begin - 1] == '\n') << range.begin;
        next = range.end;
        // True for a range that overlaps the spaces, bytes 3 to 1002. Exactly one may, although
        // the line is some fifteen times the 64 bytes asked for.
        if (range.begin < 1003 && range.end > 3) {
            ++holdingTheLongLine;
            EXPECT_TRUE(range.holdsLongLine);
        }
    }
    EXPECT_EQ(next, text.size());
    EXPECT_EQ(holdingTheLongLine, 1);
}

// The project is named by the first working folder met, from that line on, even when the line
// is of no other use to the pass.
TEST_F(MeteringPassTest, FirstWorkingFolderNamesTheProjectFromItsLineOn) {
    // Its date is before the "since" bound set below and it holds no turn, so the working folder
    // is all the pass can take from it.
    const std::string named =
        R"({"type":"summary","cwd":"/home/dev/proj","timestamp":"2020-01-01T00:00:00Z"})";
    writeMain("folder", "sess-1234567890",
              {compactBoundary("u0", "auto", 1000, 10, at(0)), Json::parse(named),
               compactBoundary("u1", "auto", 1000, 10, at(1))});
    // One range for the whole file, then ranges of 64 bytes, where the folder's name has to carry
    // over from the range that holds it to the ones after.
    for (std::uint64_t rangeBytes : {1ull << 40, 64ull}) {
        GlobalAggregator agg;
        MeterOptions o = options();
        o.since = "2026-01-01";
        MeterEngine::runPass(o, {}, 2, agg, rangeBytes);
        std::vector<std::string> texts;
        for (const DetailCandidate& c : agg.compactionCandidates) texts.push_back(c.text);
        // The compaction before the naming line does not get the project's name, the one after it
        // does: "proj", the last part of the path. The session id is shortened to its first eight
        // characters. The order of the candidates is left open.
        EXPECT_THAT(texts, ::testing::UnorderedElementsAre(
                               "session session sess-123: pre 1000 post 10 (unpriced)",
                               "proj session sess-123: pre 1000 post 10 (unpriced)"))
            << rangeBytes;
    }
}

TEST_F(MeteringPassTest, HostileTokenCountsSaturateInsteadOfOverflowing) {
    // One below the largest value, so each count is valid by itself but any two of them add up
    // past the end, and signed overflow is undefined in C++.
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max() - 1;
    AssistantLine a = simple("1", huge);
    a.usage.cacheRead = huge;
    AssistantLine b = simple("2", huge);
    writeMain("p", "s", {assistant(a), assistant(b)});
    Receipt r = meter();
    EXPECT_EQ(r.totals.tokens.input, std::numeric_limits<std::int64_t>::max());
    // The first turn alone reaches this: its input and cache read are added for the context, and
    // that sum saturates as well.
    EXPECT_EQ(r.top_sessions.at(0).context_peak, std::numeric_limits<std::int64_t>::max());
    EXPECT_NO_THROW(encodeReceipt(r));
}

// One line with a negative count must not take spend below what the other turns cost.
TEST_F(MeteringPassTest, NegativeTokenCountSkipsItsLine) {
    AssistantLine negative = simple("2", -1000000);
    // A valid count beside the negative one shows that the line is dropped whole: these 5 output
    // tokens must not appear in the totals.
    negative.usage.output = 5;
    writeMain("p", "s", {assistant(simple("1", 1000)), assistant(negative)});
    Receipt r = meter();
    EXPECT_EQ(r.flags.skipped_lines, 1);
    EXPECT_EQ(r.totals.turns, 1);
    // Were the negative count added, this would be 1000 - 1000000 = -999000.
    EXPECT_EQ(r.totals.tokens.input, 1000);
    EXPECT_EQ(r.totals.tokens.output, 0);
    EXPECT_GT(r.totals.spent_usd, 0);
}

TEST_F(MeteringPassTest, PeriodBoundsByDayAndInstant) {
    // Day bounds include both days, so the same day twice means that whole day. Instants include
    // the start and leave out the end: 12:00:00Z itself is out.
    MeterOptions days;
    days.since = "2026-08-06";
    days.until = "2026-08-06";
    MeterOptions instants;
    instants.sinceInstant = "2026-08-06T00:00:00.000Z";
    instants.untilInstant = "2026-08-06T12:00:00Z";
    struct Case {
        const MeterOptions& options;
        const char* timestamp;
        bool in;
    };
    // Offsets are applied before comparing: 13:00+02:00 is 11:00Z, inside the half day. A
    // timestamp from which no day or instant can be read counts as in, so undated lines are not
    // lost from a period.
    const Case cases[] = {
        {days, "2026-08-05T23:59:59Z", false},
        {days, "2026-08-06T00:00:00Z", true},
        {days, "2026-08-06T23:59:59Z", true},
        {days, "2026-08-07T00:00:00Z", false},
        {days, "2026", true},
        {days, "", true},
        {instants, "2026-08-06T00:00:00Z", true},
        {instants, "2026-08-05T23:59:59.999Z", false},
        {instants, "2026-08-06T12:00:00Z", false},
        {instants, "2026-08-06T13:00:00+02:00", true},
        {instants, "not a time", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MeterEngine::inRange(std::string_view(c.timestamp), c.options), c.in)
            << c.timestamp;
    }
    // A line with no timestamp at all is treated like one with an empty timestamp.
    EXPECT_TRUE(MeterEngine::inRange(std::nullopt, days));
}

TEST(BashTemplateTest, NormalizesQuotedStringsPathsAndNumbers) {
    // Quoted text is replaced as a whole, so a path inside quotes becomes <STR> and not <PATH>. A
    // path starts at its slash even within a word, which leaves "src" in front of it, while the 2
    // in "file2.txt" is part of a word and stays. Leading space is kept.
    const std::pair<const char*, const char*> cases[] = {
        {"grep -n \"TODO\" /src/app/main.cpp | wc -l", "grep -n <STR> <PATH> | wc -l"},
        {"sleep 30", "sleep <NUM>"},
        {"head -n 20 file2.txt", "head -n <NUM> file2.txt"},
        {"cd src/app", "cd src<PATH>"},
        {"echo 'one' \"two\"", "echo <STR> <STR>"},
        {"cat \"/abs/path\"", "cat <STR>"},
        {" sleep 30", " sleep <NUM>"},
        {"echo \xD9\xA3", "echo <NUM>"},  // an Arabic-Indic digit is a decimal digit too
    };
    for (const auto& [command, expected] : cases) {
        EXPECT_EQ(MeterEngine::normalizeBashCommand(command), expected) << command;
    }
    // Written-out results pin the hash to the same sixteen hex digits in every build and run,
    // which std::hash does not promise.
    EXPECT_EQ(MeterEngine::stableHash(""), "cbf29ce484222325");
    EXPECT_EQ(MeterEngine::stableHash("a"), "af63dc4c8601ec8c");
}

// Without a cache, each chat is metered as soon as its files are scanned, before the chats after
// it tell whether a second use of a shell template repeats a pipeline. Its receipt is still the
// one of the pass that scans every file first.
TEST_F(MeteringPassTest, ChatsMeteredWhileReadingGiveTheReceiptOfThePassThatScansFirst) {
    using Chat = std::vector<const char*>;  // the Bash command of each turn
    struct Case {
        const char* name;
        std::vector<Chat> chats;
        bool repeats;
    };
    // A template counts as repeated from its third use; two uses leave the amount at 0. In the
    // first case the second use, in chat 0, is settled only by chat 2. In the last, "cc 1", "cc 2"
    // and "cc 3" share the template "cc <NUM>", so both templates reach three uses.
    const Case cases[] = {
        {"third use in a later chat", {{"make a", "make a"}, {"ls"}, {"make a"}}, true},
        {"second use never followed", {{"make a"}, {"ls", "make a"}, {"ls"}}, false},
        {"all uses in one chat", {{"make a", "make a", "make a"}, {"ls"}}, true},
        {"two templates over five chats",
         {{"make a"}, {"cc 1"}, {"make a", "cc 2"}, {"ls"}, {"cc 3", "make a"}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        int turn = 0;
        for (std::size_t k = 0; k < c.chats.size(); ++k) {
            std::vector<Json> lines;
            for (const char* command : c.chats[k]) {
                ++turn;
                // Each turn gets its own id, amount and time, so a turn credited to the wrong
                // place or taken in the wrong order shows up in the receipt.
                AssistantLine l = simple(std::to_string(turn), 1000 * turn);
                l.timestamp = at(60 * turn);
                l.content = {toolUse("t" + std::to_string(turn), "Bash", {{"command", command}})};
                lines.push_back(assistant(l));
            }
            // Every other chat has a sub-agent, read after its main file.
            const std::string chat = "p/c" + std::to_string(k);
            // The chat's last turn moves to the sub-agent, so a chat of one command is left with
            // an empty main file. Each chat above needs at least one command for back() to be
            // valid.
            if (k % 2 == 1) {
                root.write(chat + "/subagents/a.jsonl", jsonl({lines.back()}));
                lines.pop_back();
            }
            root.write(chat + ".jsonl", jsonl(lines));
        }
        MeterOptions o;
        o.root = root.str();
        GlobalAggregator scannedFirst;
        MeterEngine::DigestCache cache;
        // Handing over a cache makes the pass scan every file before it meters any chat. This one
        // starts empty, so the receipt used as the reference comes wholly from reading the files.
        MeterEngine::runPass(o, {}, 2, scannedFirst, 256, 1 << 20, &cache);
        for (auto [threads, rangeBytes] : {std::pair{1u, 1ull << 40}, {2u, 128ull}}) {
            GlobalAggregator whileReading;
            MeterEngine::runPass(o, {}, threads, whileReading, rangeBytes);
            // Comparing the encoded receipts covers every encoded field at once, not just the
            // repeated pipelines.
            EXPECT_EQ(encodeReceipt(MeterEngine::buildReceipt(whileReading, o, 0)),
                      encodeReceipt(MeterEngine::buildReceipt(scannedFirst, o, 0)));
            EXPECT_EQ(whileReading.macFirstR2.value() > 0, c.repeats);
        }
    }
}

// A live chat grows while the pass runs; neither reading may see the new lines, or the main
// pass's Bash numbering would run ahead of the pre-pass's.
TEST_F(MeteringPassTest, BothReadingsStopAtTheSizeTheFileHadWhenThePassBegan) {
    auto bashTurn = [](const std::string& id) {
        AssistantLine l = simple(id);
        l.content = {toolUse("t" + id, "Bash", {{"command", "make test"}})};
        return assistant(l);
    };
    std::string path = writeMain("p", "live", {bashTurn("1"), bashTurn("2"), bashTurn("3")});
    MeterOptions o = options();
    GlobalAggregator agg;
    UnreadableEntries unreadable;
    auto groups = MeterEngine::discoverSessionGroups(o.root, RealFileSystem::shared(), unreadable);
    // The plan fixes how far each file is read, so it has to be made before the file grows.
    auto plan = MeterEngine::planReading(groups, 64);
    // The stream is a temporary, closed at the end of this statement, so the new line is in the
    // file before the scan starts.
    std::ofstream(path, std::ios::app) << jsonl({bashTurn("4")});
    MeterEngine::scanBashOccurrences(plan, o, agg, 4, {});
    // One entry for each Bash use the pre-pass numbered: turns 1 to 3, without the fourth just
    // added.
    EXPECT_EQ(agg.r2TemplateForIndex.size(), 3u);
    // The file grows again between the two readings, so a main pass that read to the current end
    // would meet five turns against the three numbered.
    std::ofstream(path, std::ios::app) << jsonl({bashTurn("5")});
    auto digests = MeterEngine::startDigesting(plan, o, 4);
    MeterEngine::processSessionGroups(groups, plan, *digests, o, {}, agg);
    // The main pass counts its Bash uses in step with the entries of r2TemplateForIndex, so both
    // must stop at 3 for each use to find its own template.
    EXPECT_EQ(agg.bashCounter, 3);
    EXPECT_EQ(agg.totalTurns, 3);
}

}  // namespace
}  // namespace tolvin::testing
