// One idle feed assembly over the outside files it reads every second: 200 chats' closeout
// stores (about 360 KB each, 72 MB in all) for the saved-money ledger, and a year of minute
// samples of plan-usage history (about 24 MB) for the authoritative readings and the weekly
// reset face, beside "authority-last.json" and ".claude.json". Nothing changes between ticks,
// so each file is read once, when the benchmark warms up.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/files/file_system.h"
#include "closeout/store/closeout_store.h"
#include "daemon/engine/live_engine.h"
#include "daemon/loop/assemble_feed.h"

namespace {

constexpr int kStores = 200;
constexpr int kChunksPerStore = 100;
constexpr std::size_t kSummaryBytes = 3'500;
constexpr std::int64_t kYearOfMinutes = 365 * 24 * 60;
constexpr double kNow = 1'797'249'600;               // 2026-12-14 12:00 UTC
constexpr double kThisMonthSince2001 = 818'942'400;  // the same instant, seconds since 2001

struct NoIdle final : tolvin::HIDIdleSource {
    double idleSeconds() const override { return 0; }
};

tolvin::CloseoutStoreState storeOf(int index) {
    tolvin::CloseoutStoreState store =
        tolvin::CloseoutStoreState::fresh(fmt::format("chat-{:04}", index));
    for (int c = 0; c < kChunksPerStore; ++c) {
        tolvin::CloseoutChunk chunk;
        chunk.index = c;
        chunk.byteStart = c * 10'000;
        chunk.byteEnd = chunk.byteStart + 10'000;
        chunk.measuredTokens = 2'500;
        chunk.summary = std::string(kSummaryBytes, 'a' + static_cast<char>(c % 26));
        chunk.contentHash = tolvin::CloseoutChunk::hash(chunk.summary);
        store.chunks.push_back(std::move(chunk));
    }
    tolvin::CloudDispatchRecord dispatch;
    dispatch.sessionId = fmt::format("cloud-{}", index);
    dispatch.requestedModel = "claude-haiku-4-5";
    dispatch.timestamp = kThisMonthSince2001 - index * 3'600.0;
    dispatch.cwd = "/home/dev/app";
    dispatch.counterfactualResumeUsd = 0.80;
    store.appendDispatchRecords({dispatch});
    store.appendCostRecords(
        {tolvin::CostRecord("haiku", 100, 10, 1.0, false, std::nullopt, std::nullopt, 0.05,
                            std::nullopt, std::nullopt, std::nullopt, dispatch.sessionId)});
    return store;
}

// A year of one sample a minute, the week percent climbing and falling back each week.
void writeHistory(const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    out << R"({"version":1,"samples":[)";
    const std::int64_t start = static_cast<std::int64_t>(kNow) * 1000 - kYearOfMinutes * 60'000;
    for (std::int64_t i = 0; i < kYearOfMinutes; ++i) {
        const double week = static_cast<double>(i % (7 * 24 * 60)) / (7 * 24 * 60) * 100;
        const double session = static_cast<double>(i % (5 * 60)) / (5 * 60) * 100;
        out << (i == 0 ? "" : ",")
            << fmt::format(R"({{"t":{},"u":{{"fh":{:.1f},"sd":{:.1f}}}}})", start + i * 60'000,
                           session, week);
    }
    out << "]}";
}

class OutsideFilesWorld {
  public:
    OutsideFilesWorld() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tolvin-outside-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        temp_ = pattern;
        // The feed reads ".claude.json" and "config.json" from the user's folders.
        ::setenv("HOME", temp_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (temp_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (temp_ / "config").c_str(), 1);
        std::filesystem::create_directories(temp_ / "config" / "Claude");
        std::ofstream(temp_ / ".claude.json") << R"({"cachedExtraUsageDisabledReason":"x"})";
        writeHistory(historyPath());
        const auto& fm = tolvin::RealFileSystem::shared();
        for (int i = 0; i < kStores; ++i) tolvin::CloseoutStore::save(storeOf(i), storeBase(), fm);
        engine_ = std::make_unique<tolvin::LiveEngine>(tolvin::PricingTable::defaultTable(), "UTC");
        // A file is trusted to stay the version it was only once it has not changed for a
        // moment; an idle user's files have not changed for much longer.
        std::this_thread::sleep_for(std::chrono::milliseconds(2'500));
    }
    ~OutsideFilesWorld() {
        std::error_code ec;
        std::filesystem::remove_all(temp_, ec);
    }

    tolvin::Feed tick() {
        const tolvin::Daemon::PlanUsagePaths planUsage{
            historyPath().string(), (temp_ / "data" / "Tolvin" / "plan-usage-history.json").string(),
            authorityPath().string()};
        return tolvin::Daemon::assembleFeed(*engine_, bundle_, kNow, std::nullopt, planUsage,
                                            storeBase(), std::nullopt, {}, idle_);
    }

  private:
    std::filesystem::path historyPath() const {
        return temp_ / "config" / "Claude" / "plan-usage-history.json";
    }
    std::filesystem::path authorityPath() const {
        return temp_ / "data" / "Tolvin" / "authority-last.json";
    }
    std::string storeBase() const { return (temp_ / "data" / "Tolvin" / "closeout").string(); }

    std::filesystem::path temp_;
    std::unique_ptr<tolvin::LiveEngine> engine_;
    tolvin::Odometer::Bundle bundle_;
    NoIdle idle_;
};

OutsideFilesWorld& world() {
    static OutsideFilesWorld instance;
    return instance;
}

void BM_IdleTickOutsideFiles(benchmark::State& state) {
    OutsideFilesWorld& w = world();
    // The first tick reads every file, as every tick did before the files were kept by
    // version. Saving the newest history reading to the authority store changes that file;
    // the ticks measured start once it has settled too.
    static const double firstTickMs = [&w] {
        const auto start = std::chrono::steady_clock::now();
        w.tick();
        const auto took = std::chrono::steady_clock::now() - start;
        std::this_thread::sleep_for(std::chrono::milliseconds(2'500));
        return std::chrono::duration<double, std::milli>(took).count();
    }();
    state.counters["first_tick_ms"] = firstTickMs;
    const tolvin::Feed feed = w.tick();
    if (!feed.ledger || feed.ledger->monthEventCount == 0) {
        state.SkipWithError("the ledger saw no store");
    }
    if (!feed.windows.session.authoritativePct) state.SkipWithError("no plan-usage reading");
    for (auto _ : state) benchmark::DoNotOptimize(w.tick());
}
BENCHMARK(BM_IdleTickOutsideFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
