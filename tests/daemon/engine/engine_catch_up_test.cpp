// A catch-up read on reader threads leaves the engine exactly as one read file by file, and the
// window scan's parts it makes on the way give the scan's own figures, whether the scan runs after
// the catch-up or beside it.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>

#include "daemon/windows/window_scan.h"
#include "daemon/windows/window_scan_cache.h"
#include "engine_fixture.h"

namespace tolvin::testing {
namespace {

Json limitLine(const std::string& timestamp, const std::string& text) {
    AssistantLine line;
    line.timestamp = timestamp;
    line.content = {textBlock(text)};
    Json json = assistant(line);
    json["isApiErrorMessage"] = true;
    return json;
}

Json withCwd(Json line, const std::string& cwd) {
    line["cwd"] = cwd;
    return line;
}

// A projects root that the cases write into.
struct Tree {
    std::string root;

    std::string path(const std::string& relative) const { return root + "/" + relative; }
    void appendRaw(const std::string& relative, std::string_view bytes) const {
        const std::string full = path(relative);
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary | std::ios::app)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    void append(const std::string& relative, const std::vector<Json>& lines) const {
        appendRaw(relative, jsonl(lines));
    }
    // The line without its newline, as a writer leaves it mid-way.
    void appendUnended(const std::string& relative, const Json& line) const {
        const std::string text = jsonl({line});
        appendRaw(relative, std::string_view(text).substr(0, text.size() - 1));
    }
};

struct CatchUpCase {
    std::string name;
    // `round` 0 writes before the first poll, 1 before the second.
    std::function<void(const Tree&, int round)> write;
};

class CatchUpTest : public EngineFixture {
  protected:
    // Polls `engine`, whose catch-up fills `filled` while a window scan reads beside it, as at
    // start-up, and answers the scan.
    WindowScan::Result scanBesideCatchUp(LiveEngine& engine, WindowScan::ScanCache& filled,
                                         const char* now) {
        filled.startFilling();
        std::future<WindowScan::Result> beside = std::async(std::launch::async, [&] {
            return WindowScan::scan(root(), PricingTable::defaultTable(), RealFileSystem::shared(),
                                    &filled, 2);
        });
        engine.poll(root(), instant(now), RealFileSystem::shared(), nullptr, nullptr, &filled);
        filled.endFilling();
        return beside.get();
    }

    // Polls a file-by-file engine and a side-by-side one after each round of writing, and
    // compares all they hold.
    void expectSameEngines(const CatchUpCase& c) {
        LiveEngine oneByOne{PricingTable::defaultTable(), "UTC"};
        oneByOne.readSideBySideFrom(std::numeric_limits<std::int64_t>::max());
        LiveEngine sideBySide{PricingTable::defaultTable(), "UTC"};
        sideBySide.readSideBySideFrom(0);
        sideBySide.readWithThreads(4);  // on threads of their own, whatever the cores
        // Files count as settled at once, so that the parts made by the catch-up are used.
        WindowScan::ScanCache scans{MeterEngine::DigestCache::defaultByteLimit(), 0};
        // A third engine's catch-up fills a cache while a scan runs beside it, as at start-up.
        LiveEngine besideScan{PricingTable::defaultTable(), "UTC"};
        besideScan.readSideBySideFrom(0);
        besideScan.readWithThreads(4);
        WindowScan::ScanCache filledBeside{MeterEngine::DigestCache::defaultByteLimit(), 0};
        // A fourth does the same with every file cut into pieces of a line or two.
        LiveEngine inPieces{PricingTable::defaultTable(), "UTC"};
        inPieces.readSideBySideFrom(0);
        inPieces.readWithThreads(4);
        inPieces.cutFilesInPiecesOf(1);
        WindowScan::ScanCache filledInPieces{MeterEngine::DigestCache::defaultByteLimit(), 0};
        const char* instants[] = {"2026-03-02T12:00:00Z", "2026-03-02T13:00:00Z"};
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(c.name + ", round " + std::to_string(round));
            c.write(Tree{root()}, round);
            const Ids grownOne = poll(oneByOne, instants[round]);
            const Ids grownSide =
                sideBySide.poll(root(), instant(instants[round]), RealFileSystem::shared(), nullptr,
                                nullptr, &scans);
            EXPECT_EQ(grownOne, grownSide);
            EXPECT_TRUE(oneByOne.state() == sideBySide.state());
            EXPECT_TRUE(oneByOne.exclusions() == sideBySide.exclusions());
            EXPECT_EQ(oneByOne.takeTranscriptsVanished(), sideBySide.takeTranscriptsVanished());

            const PricingTable pricing = PricingTable::defaultTable();
            const WindowScan::Result cold =
                WindowScan::scan(root(), pricing, RealFileSystem::shared(), nullptr, 1);
            const WindowScan::Result throughParts =
                WindowScan::scan(root(), pricing, RealFileSystem::shared(), &scans, 1);
            EXPECT_EQ(cold.events, throughParts.events);
            EXPECT_EQ(cold.limitEvents, throughParts.limitEvents);

            for (auto [engine, filled] :
                 {std::pair{&besideScan, &filledBeside}, std::pair{&inPieces, &filledInPieces}}) {
                const WindowScan::Result scannedBeside =
                    scanBesideCatchUp(*engine, *filled, instants[round]);
                EXPECT_EQ(cold.events, scannedBeside.events);
                EXPECT_EQ(cold.limitEvents, scannedBeside.limitEvents);
                EXPECT_TRUE(oneByOne.state() == engine->state());
                EXPECT_TRUE(oneByOne.exclusions() == engine->exclusions());
            }
        }
    }
};

const std::vector<CatchUpCase>& cases() {
    static const std::vector<CatchUpCase> all = {
        {"streamed turns, one request id in two files, undecodable and blank lines",
         [](const Tree& f, int round) {
             if (round == 1) return;
             const Usage u{100, 20, 1000, 50, 0};
             f.append("-home-dev-app/a.jsonl",
                      {withCwd(userText("  first   words\n here", "2026-03-02T09:00:00Z"),
                               "/home/dev/app"),
                       turn("req_1", "2026-03-02T09:00:01Z", u),
                       turn("req_1", "2026-03-02T09:00:02Z", Usage{100, 40, 1000, 50, 0}),
                       turn("req_2", "2026-03-01T23:59:59Z", u)});
             f.appendRaw("-home-dev-app/a.jsonl", "{not json\n\n   \t\n");
             f.append("-home-dev-app/a/subagents/agent-1.jsonl",
                      {turn("req_2", "2026-03-02T10:00:00Z", u),
                       turn(std::nullopt, "2026-03-02T10:00:01Z", u, "claude-sonnet-4-5"),
                       turn("req_3", "not a time", u)});
             f.append("-home-dev-other/b.jsonl",
                      {userText("", "2026-03-02T08:00:00Z"), userText("later first message"),
                       Json{{"type", "ai-title"}, {"aiTitle", "generated"}},
                       Json{{"type", "custom-title"}, {"customTitle", ""}},
                       turn("req_4", "2026-03-02T11:00:00Z", u, "claude-haiku-4-5")});
         }},
        {"images, limit notes and a decodable last line without its newline",
         [](const Tree& f, int round) {
             if (round == 0) {
                 f.append("-home-dev-app/c.jsonl",
                          {userBlocks({imageBlock(4000), imageBlock(800)}, "2026-03-02T09:00:00Z"),
                           turn("req_5", "2026-03-02T09:00:05Z", Usage{10, 1, 0, 0, 0}),
                           limitLine("2026-03-02T09:30:00Z", "Session limit reached ∙ resets 2pm"),
                           limitLine("2026-03-02T09:40:00Z", "Weekly limit reached")});
                 f.appendUnended("-home-dev-app/c.jsonl",
                                 turn("req_6", "2026-03-02T09:50:00Z", Usage{5, 5, 0, 0, 0}));
                 f.appendRaw("-home-dev-app/d.jsonl", "{\"type\":\"user\",\"message\":{\"con");
                 return;
             }
             f.appendRaw("-home-dev-app/c.jsonl", "\n");
             f.append("-home-dev-app/c.jsonl",
                      {turn("req_7", "2026-03-02T12:30:00Z", Usage{7, 7, 0, 0, 0})});
             f.appendRaw("-home-dev-app/d.jsonl", "tent\":\"hi\"}}\n");
         }},
        {"files that grew, were cut short or were replaced between polls",
         [](const Tree& f, int round) {
             const Usage u{100, 20, 1000, 50, 0};
             if (round == 0) {
                 f.append("-home-dev-app/e.jsonl", {turn("req_8", "2026-03-02T09:00:00Z", u),
                                                    turn("req_9", "2026-03-02T09:01:00Z", u)});
                 f.append("-home-dev-app/g.jsonl", {turn("req_10", "2026-03-02T09:02:00Z", u)});
                 f.append("-home-dev-app/h.jsonl", {turn("req_11", "2026-03-02T09:03:00Z", u)});
                 return;
             }
             f.append("-home-dev-app/e.jsonl", {turn("req_12", "2026-03-02T12:10:00Z", u)});
             std::filesystem::resize_file(f.path("-home-dev-app/g.jsonl"), 10);
             std::filesystem::remove(f.path("-home-dev-app/h.jsonl"));
             f.append("-home-dev-app/h.jsonl", {turn("req_13", "2026-03-02T12:20:00Z", u),
                                                turn("req_14", "2026-03-02T12:21:00Z", u)});
         }},
    };
    return all;
}

TEST_F(CatchUpTest, ReadingSideBySideLeavesTheEngineAsReadingFileByFile) {
    for (const CatchUpCase& c : cases()) {
        std::filesystem::remove_all(root());
        expectSameEngines(c);
    }
}

// A file read in pieces is kept for the scan to its last complete line, not only its first
// piece: a scan beside the catch-up need not read any of it again.
TEST_F(CatchUpTest, AFileReadInPiecesIsKeptForTheScanWhole) {
    for (const CatchUpCase& c : cases()) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root());
        c.write(Tree{root()}, 0);
        LiveEngine inPieces{PricingTable::defaultTable(), "UTC"};
        inPieces.readSideBySideFrom(0);
        inPieces.readWithThreads(4);  // on threads of their own, whatever the cores
        inPieces.cutFilesInPiecesOf(1);
        WindowScan::ScanCache filled{MeterEngine::DigestCache::defaultByteLimit(), 0};
        inPieces.poll(root(), instant("2026-03-02T12:00:00Z"), RealFileSystem::shared(), nullptr,
                      nullptr, &filled);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            const std::size_t lastNewline = bytes.rfind('\n');
            const auto completeEnd =
                static_cast<std::int64_t>(lastNewline == std::string::npos ? 0 : lastNewline + 1);
            const WindowScan::ScanCache::Cached kept = filled.lookup(entry.path().string());
            EXPECT_EQ(kept.end, completeEnd) << entry.path();
        }
    }
}

// A shutdown request between pieces leaves each file read up to the end of a piece: the next
// poll reads on from there, and nothing is counted twice or lost.
TEST_F(CatchUpTest, AShutdownBetweenPiecesLeavesWhatTheNextPollFinishes) {
    // Raised once it has been asked a given number of times (by the engine and its readers).
    struct RaisedAfter final : ShutdownSignalSource {
        explicit RaisedAfter(int asked) : left(asked) {}
        bool isRequested() const override { return left.fetch_sub(1) <= 0; }
        mutable std::atomic<int> left;
    };
    const Tree tree{root()};
    const Usage u{100, 20, 1000, 50, 0};
    for (const std::string name : {"a", "b"}) {
        std::vector<Json> lines;
        for (int k = 0; k < 200; ++k) {
            lines.push_back(turn(name + std::to_string(k), "2026-03-02T09:00:01Z", u));
        }
        tree.append("-home-dev-app/" + name + ".jsonl", lines);
    }
    const char* now = "2026-03-02T12:00:00Z";
    LiveEngine whole{PricingTable::defaultTable(), "UTC"};
    whole.readSideBySideFrom(std::numeric_limits<std::int64_t>::max());
    poll(whole, now);
    for (int asked = 1; asked < 60; asked += 3) {
        LiveEngine stopped{PricingTable::defaultTable(), "UTC"};
        stopped.readSideBySideFrom(0);
        stopped.readWithThreads(4);  // on threads of their own, whatever the cores
        stopped.cutFilesInPiecesOf(1);
        const RaisedAfter shutdown(asked);
        stopped.poll(root(), instant(now), RealFileSystem::shared(), &shutdown);
        poll(stopped, now);
        EXPECT_TRUE(whole.state() == stopped.state()) << asked;
        EXPECT_TRUE(whole.exclusions() == stopped.exclusions()) << asked;
    }
}

}  // namespace
}  // namespace tolvin::testing
