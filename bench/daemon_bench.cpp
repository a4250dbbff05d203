// The live engine's costs: one idle poll (nothing changed) over a whole history, the first
// catch-up poll, and saving the scratch file. TOLVIN_BENCH_ROOT names a projects root; without
// it a history of about 50 MB is generated into a temporary folder, removed at exit.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "daemon/transcripts/inotify_change_source.h"
#include "daemon/engine/live_engine.h"
#include "daemon/time/local_day.h"
#include "daemon/engine/persisted_state_io.h"
#include "synth/history.h"

namespace {

constexpr std::uint64_t kGeneratedBytes = 50ULL << 20;

double wallClockNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class BenchHistory {
  public:
    BenchHistory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tolvin-daemon-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        temp_ = pattern;
        if (const char* given = std::getenv("TOLVIN_BENCH_ROOT"); given != nullptr && *given) {
            root_ = given;
        } else {
            fmt::print(stderr, "generating {} MiB of transcripts in {}\n", kGeneratedBytes >> 20,
                       temp_.string());
            root_ = tolvin::bench::writeSyntheticHistory({temp_ / "history", kGeneratedBytes, 1})
                        .projectsRoot.string();
        }
    }
    ~BenchHistory() {
        std::error_code ec;
        std::filesystem::remove_all(temp_, ec);
    }
    BenchHistory(const BenchHistory&) = delete;
    BenchHistory& operator=(const BenchHistory&) = delete;

    const std::string& root() const { return root_; }
    std::string scratchPath() const { return (temp_ / "scratch" / "state.json").string(); }

  private:
    std::filesystem::path temp_;
    std::string root_;
};

const BenchHistory& history() {
    static const BenchHistory instance;
    return instance;
}

tolvin::LiveEngine caughtUpEngine(double now) {
    tolvin::LiveEngine engine(tolvin::PricingTable::defaultTable(),
                              tolvin::LocalDay::processTimeZoneId());
    engine.poll(history().root(), now, tolvin::RealFileSystem::shared());
    return engine;
}

// One poll when nothing changed. With the inotify change source (as the daemon runs it) the
// poll learns that from the kernel; without it, it reads every transcript's size.
void idlePoll(benchmark::State& state, bool watched) {
    const double now = wallClockNow();
    tolvin::LiveEngine engine(tolvin::PricingTable::defaultTable(),
                              tolvin::LocalDay::processTimeZoneId());
    tolvin::InotifyChangeSource source(history().root());
    tolvin::TranscriptChangeSource* changes = watched ? &source : nullptr;
    engine.poll(history().root(), now, tolvin::RealFileSystem::shared(), nullptr, changes);
    std::size_t grown = 0;
    for (auto _ : state) {
        grown +=
            engine.poll(history().root(), now, tolvin::RealFileSystem::shared(), nullptr, changes)
                .size();
    }
    if (grown != 0) state.SkipWithError("an idle poll read new lines");
    state.counters["files"] = static_cast<double>(engine.state().fileOffsets.size());
    state.counters["chats"] = static_cast<double>(engine.state().sessionState.size());
    state.counters["watches"] = static_cast<double>(source.watchCount());
}

void BM_IdlePollWatched(benchmark::State& state) {
    idlePoll(state, true);
}
BENCHMARK(BM_IdlePollWatched)->Unit(benchmark::kMicrosecond);

void BM_IdlePollUnwatched(benchmark::State& state) {
    idlePoll(state, false);
}
BENCHMARK(BM_IdlePollUnwatched)->Unit(benchmark::kMillisecond);

void BM_CatchUpPoll(benchmark::State& state) {
    const double now = wallClockNow();
    std::int64_t lines = 0;
    for (auto _ : state) {
        tolvin::LiveEngine engine(tolvin::PricingTable::defaultTable(),
                                  tolvin::LocalDay::processTimeZoneId());
        engine.poll(history().root(), now, tolvin::RealFileSystem::shared());
        lines = engine.state().newLinesSeen;
        benchmark::DoNotOptimize(engine.state().todaySpentUSD);
    }
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_CatchUpPoll)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ScratchSave(benchmark::State& state) {
    const tolvin::LiveEngine engine = caughtUpEngine(wallClockNow());
    const std::string path = history().scratchPath();
    for (auto _ : state) {
        tolvin::PersistedStateIO::save(engine.snapshotForPersistence(history().root()), path);
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    state.counters["requestIds"] = static_cast<double>(engine.state().seenRequestIds.size());
}
BENCHMARK(BM_ScratchSave)->Unit(benchmark::kMillisecond);

void BM_ScratchLoad(benchmark::State& state) {
    const tolvin::LiveEngine engine = caughtUpEngine(wallClockNow());
    const std::string path = history().scratchPath();
    tolvin::PersistedStateIO::save(engine.snapshotForPersistence(history().root()), path);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tolvin::PersistedStateIO::load(path, history().root()));
    }
}
BENCHMARK(BM_ScratchLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
