// The feed's once-a-second road with many chats: the engine's snapshots (chat rows with their
// closeout-store reads, the day and window figures), encoding and writing the feed, and the
// application's decoding of it. The chat count is the benchmark's argument. "allocs" counts the
// heap allocations of one iteration.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/files/file_system.h"
#include "closeout/store/closeout_store.h"
#include "daemon/loop/feed_writer.h"
#include "daemon/engine/live_engine.h"
#include "feed/feed_json.h"

std::atomic<std::uint64_t> allocationCount{0};

void* operator new(std::size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The replacement new allocates with malloc, so free is the matching release; GCC cannot tell.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

constexpr double kNow = 1'797'000'000;

// Heap allocations per iteration since `before`, as the benchmark's "allocs" counter.
void countAllocations(benchmark::State& state, std::uint64_t before) {
    state.counters["allocs"] = benchmark::Counter(
        static_cast<double>(allocationCount.load() - before), benchmark::Counter::kAvgIterations);
}

struct NoIdle final : tolvin::HIDIdleSource {
    double idleSeconds() const override { return 0; }
};

// A projects root and a closeout store base with `chats` chats, each with a transcript and a
// store; the engine state that knows them all, a few active within the day.
class FeedWorld {
  public:
    explicit FeedWorld(int chats) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tolvin-feed-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        temp_ = pattern;
        const auto project = temp_ / "projects" / "-home-dev-app";
        std::filesystem::create_directories(project);
        const auto& fm = tolvin::RealFileSystem::shared();
        for (int i = 0; i < chats; ++i) {
            const std::string id = "chat-" + std::to_string(i);
            const auto transcript = project / (id + ".jsonl");
            { std::ofstream(transcript) << ""; }
            std::filesystem::resize_file(transcript, 20'000 + i);
            tolvin::CloseoutStoreState store = tolvin::CloseoutStoreState::fresh(id);
            store.tailOffset = 3'000;
            tolvin::CloseoutStore::save(store, base(), fm);
            tolvin::SessionLiveState s;
            s.projectDirPath = project.string();
            s.lastModel = "claude-opus-5";
            s.lastActivity = kNow - 60.0 * i;
            s.lastContextTokens = 50'000 + i;
            s.contextTurnAt = s.lastActivity;
            state_.sessionState[id] = s;
            state_.recentBurns.push_back({kNow - 30.0 * i, 0.01, i % 3 == 0, 1000});
        }
        state_.todaySpentUSD = 12.5;
        state_.todayTokensByFamily = {{"opus", 123456}};
    }
    ~FeedWorld() {
        std::error_code ec;
        std::filesystem::remove_all(temp_, ec);
    }

    std::string base() const { return (temp_ / "closeout").string(); }
    std::string feedPath() const { return (temp_ / "tolvin-feed.json").string(); }
    std::unique_ptr<tolvin::LiveEngine> engine() const {
        auto e = std::make_unique<tolvin::LiveEngine>(tolvin::PricingTable::defaultTable(), "UTC");
        e->restore(state_);
        return e;
    }

    tolvin::Feed assemble(tolvin::LiveEngine& e, double now) const {
        auto [feed, rows] = assembleRows(e, now);
        feed.sessionsAll.reserve(rows.size());
        for (const auto& row : rows) feed.sessionsAll.push_back(row->session);
        return feed;
    }

    // As the daemon's tick assembles: the inventory rows stay shared with the engine.
    std::pair<tolvin::Feed, tolvin::FeedJson::SharedSessionRows> assembleRows(
        tolvin::LiveEngine& e, double now) const {
        const auto& fm = tolvin::RealFileSystem::shared();
        auto sessions = e.snapshotSessions(now, fm, base(), idle_, {});
        tolvin::Feed feed;
        feed.generatedAt = "2026-12-14T10:00:00.000Z";
        feed.today = e.snapshotToday(0.1, 0.2, 0.3, 0.4, std::nullopt);
        feed.quota = e.snapshotQuota();
        feed.sessions = std::move(sessions.sessions);
        feed.zeroContextSessions = sessions.zeroContextSessions;
        feed.windows = e.snapshotWindows(now);
        feed.now = e.snapshotNow(now, fm);
        feed.mediaLoopsActive = e.snapshotActiveMediaLoops(now, 600);
        feed.diagnostics.exclusions = e.exclusionsSnapshot();
        feed.setupTax = e.snapshotSetupTax();
        return {std::move(feed), std::move(sessions.sessionsAllRows)};
    }

  private:
    std::filesystem::path temp_;
    tolvin::PersistedState state_;
    NoIdle idle_;
};

FeedWorld& world(int chats) {
    static std::map<int, std::unique_ptr<FeedWorld>> worlds;
    auto& slot = worlds[chats];
    if (!slot) slot = std::make_unique<FeedWorld>(chats);
    return *slot;
}

// A new engine's first assembly: every inventory row built, every closeout store read.
void BM_AssembleAllRowsBuilt(benchmark::State& state) {
    FeedWorld& w = world(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = w.engine();
        state.ResumeTiming();
        benchmark::DoNotOptimize(w.assemble(*engine, kNow));
    }
}

// The ordinary second: inventory rows come from the memo; only the short list is rebuilt.
void BM_AssembleMemoised(benchmark::State& state) {
    FeedWorld& w = world(static_cast<int>(state.range(0)));
    auto engine = w.engine();
    w.assemble(*engine, kNow);
    const std::uint64_t before = allocationCount.load();
    for (auto _ : state) benchmark::DoNotOptimize(w.assemble(*engine, kNow + 1));
    countAllocations(state, before);
}

// The second in which all memoised rows fall due together: every inventory row is rebuilt, but
// the engine has read the unchanged closeout stores before.
void BM_AssembleAllRowsDue(benchmark::State& state) {
    FeedWorld& w = world(static_cast<int>(state.range(0)));
    auto engine = w.engine();
    double now = kNow;
    w.assemble(*engine, now);
    for (auto _ : state) {
        now += tolvin::LiveEngine::sessionsAllInventoryCadenceSeconds;
        benchmark::DoNotOptimize(w.assemble(*engine, now));
    }
}

// Only the closeout-store reads of the inventory: one readiness per chat.
void BM_CloseoutStoreReads(benchmark::State& state) {
    FeedWorld& w = world(static_cast<int>(state.range(0)));
    const auto& fm = tolvin::RealFileSystem::shared();
    const int chats = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < chats; ++i) {
            benchmark::DoNotOptimize(
                tolvin::CloseoutStore::loadReadOnly("chat-" + std::to_string(i), w.base(), fm));
        }
    }
}

void BM_EncodeAndWrite(benchmark::State& state) {
    FeedWorld& w = world(static_cast<int>(state.range(0)));
    auto engine = w.engine();
    const tolvin::Feed feed = w.assemble(*engine, kNow);
    tolvin::FeedWriter writer(w.feedPath(), 1.0);
    const std::uint64_t before = allocationCount.load();
    for (auto _ : state) writer.writeNow(feed);
    countAllocations(state, before);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(w.feedPath()));
}

// One tick of an idle engine, as the daemon runs it every second: the snapshots with the
// inventory rows from the memo, the feed encoded around the rows' kept texts, and written.
void BM_IdleTick(benchmark::State& state) {
    FeedWorld& w = world(static_cast<int>(state.range(0)));
    auto engine = w.engine();
    tolvin::FeedWriter writer(w.feedPath(), 0);
    double now = kNow;
    {
        auto [feed, rows] = w.assembleRows(*engine, now);
        writer.writeNow(feed, rows);
    }
    const std::uint64_t before = allocationCount.load();
    for (auto _ : state) {
        now += 0.001;  // stays within the memo's cadence, as most seconds do
        auto [feed, rows] = w.assembleRows(*engine, now);
        writer.writeNow(feed, rows);
    }
    countAllocations(state, before);
}

// The same tick by the road it took before rows kept their texts: every row copied into the
// feed and the whole feed encoded.
void BM_IdleTickWholeEncode(benchmark::State& state) {
    FeedWorld& w = world(static_cast<int>(state.range(0)));
    auto engine = w.engine();
    tolvin::FeedWriter writer(w.feedPath(), 0);
    double now = kNow;
    writer.writeNow(w.assemble(*engine, now));
    const std::uint64_t before = allocationCount.load();
    for (auto _ : state) {
        now += 0.001;
        writer.writeNow(w.assemble(*engine, now));
    }
    countAllocations(state, before);
}

void BM_ReadAndDecode(benchmark::State& state) {
    FeedWorld& w = world(static_cast<int>(state.range(0)));
    auto engine = w.engine();
    tolvin::FeedWriter(w.feedPath(), 1.0).writeNow(w.assemble(*engine, kNow));
    for (auto _ : state) {
        std::ifstream in(w.feedPath(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        benchmark::DoNotOptimize(tolvin::FeedJson::decode(text));
    }
}

#define FEED_SIZES ->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_AssembleAllRowsBuilt) FEED_SIZES;
BENCHMARK(BM_AssembleAllRowsDue) FEED_SIZES;
BENCHMARK(BM_AssembleMemoised) FEED_SIZES;
BENCHMARK(BM_CloseoutStoreReads) FEED_SIZES;
BENCHMARK(BM_EncodeAndWrite) FEED_SIZES;
BENCHMARK(BM_IdleTick) FEED_SIZES;
BENCHMARK(BM_IdleTickWholeEncode) FEED_SIZES;
BENCHMARK(BM_ReadAndDecode) FEED_SIZES;

}  // namespace

BENCHMARK_MAIN();
