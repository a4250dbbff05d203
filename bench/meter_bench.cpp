// Meters a synthetic history with the full pass. TOLVIN_BENCH_ROOT names a projects root to
// meter; without it a history of about 50 MB is generated into a temporary folder, which is
// removed at exit. The warm pass appends to one chat of the history: it runs on a given root
// only with TOLVIN_BENCH_WRITABLE=1 (give it a copy).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "meter/parts/figure_parts_codec.h"
#include "meter/pass/meter_engine.h"
#include "meter/pass/meter_engine_internal.h"
#include "synth/growth.h"
#include "synth/history.h"

namespace {

constexpr std::uint64_t kGeneratedBytes = 50ULL << 20;

class BenchHistory {
  public:
    BenchHistory() {
        if (const char* given = std::getenv("TOLVIN_BENCH_ROOT"); given != nullptr && *given) {
            root_ = given;
        } else {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "tolvin-bench-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
            temp_ = pattern;
            fmt::print(stderr, "generating {} MiB of transcripts in {}\n", kGeneratedBytes >> 20,
                       temp_.string());
            root_ = tolvin::bench::writeSyntheticHistory({temp_, kGeneratedBytes, 1})
                        .projectsRoot.string();
        }
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file(ec) && it->path().extension() == ".jsonl")
                bytes_ += it->file_size(ec);
        }
        if (bytes_ == 0) throw std::runtime_error("no transcripts under " + root_);
    }
    ~BenchHistory() {
        if (temp_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(temp_, ec);
    }
    BenchHistory(const BenchHistory&) = delete;
    BenchHistory& operator=(const BenchHistory&) = delete;

    const std::string& root() const { return root_; }
    bool writable() const {
        const char* writable = std::getenv("TOLVIN_BENCH_WRITABLE");
        return !temp_.empty() || (writable != nullptr && std::string(writable) == "1");
    }
    std::int64_t bytes() const { return static_cast<std::int64_t>(bytes_); }

  private:
    std::filesystem::path temp_;
    std::string root_;
    std::uint64_t bytes_ = 0;
};

const BenchHistory& history() {
    static const BenchHistory instance;
    return instance;
}

void reportPass(benchmark::State& state, const tolvin::MeterOptions& options) {
    std::int64_t turns = 0;
    for (auto _ : state) {
        auto receipt = tolvin::MeterEngine::run(options);
        turns = receipt.totals.turns;
        benchmark::DoNotOptimize(receipt);
    }
    state.SetBytesProcessed(state.iterations() * history().bytes());
    state.counters["turns"] = static_cast<double>(turns);
    state.counters["turns_rate"] = benchmark::Counter(
        static_cast<double>(turns * state.iterations()), benchmark::Counter::kIsRate);
}

// The onboarding scan and the lifetime odometer: every line of every transcript.
void BM_MeterLifetime(benchmark::State& state) {
    tolvin::MeterOptions options;
    options.root = history().root();
    reportPass(state, options);
}
BENCHMARK(BM_MeterLifetime)->Unit(benchmark::kMillisecond)->UseRealTime();

// The today pass: still reads everything, but prices only the history's last day.
void BM_MeterLastDay(benchmark::State& state) {
    tolvin::MeterOptions options;
    options.root = history().root();
    const auto lifetime = tolvin::MeterEngine::run(options);
    const std::string day = lifetime.period.to.substr(0, 10);
    if (day.size() != 10) {
        state.SkipWithError("the history has no timestamps");
        return;
    }
    options.sinceInstant = day + "T00:00:00.000Z";
    options.untilInstant = day + "T23:59:59.999Z";
    reportPass(state, options);
}
BENCHMARK(BM_MeterLastDay)->Unit(benchmark::kMillisecond)->UseRealTime();

// A chat with at least four times `bytes` of lines, and copies of its last lines of under
// 4 KB each, about `bytes` of them: what a chat appends in a few turns.
std::pair<std::filesystem::path, std::string> chatToGrow(std::size_t bytes) {
    std::vector<std::filesystem::path> chats;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(history().root())) {
        if (entry.is_regular_file() && entry.path().extension() == ".jsonl" &&
            entry.file_size() > 4 * bytes)
            chats.push_back(entry.path());
    }
    if (chats.empty()) throw std::runtime_error("no chat large enough");
    std::sort(chats.begin(), chats.end());
    return {chats.front(), tolvin::bench::smallLinesFromTheEnd(chats.front(), bytes)};
}

// A lifetime pass; with `withParts` it also gives each transcript's part of its figures, as the
// daemon's lifetime passes do.
struct PassWithParts {
    tolvin::Receipt receipt;
    tolvin::FigureParts parts;
};
PassWithParts passWith(tolvin::MeterEngine::DigestCache* cache, bool withParts = false) {
    tolvin::MeterOptions options;
    options.root = history().root();
    options.withParts = withParts;
    tolvin::GlobalAggregator agg;
    tolvin::MeterEngine::runPass(options, {}, tolvin::MeterEngine::defaultReaderThreads(), agg,
                                 tolvin::MeterEngine::kReadRangeBytes,
                                 tolvin::MeterEngine::longestLineToHold(), cache);
    PassWithParts pass{tolvin::MeterEngine::buildReceipt(agg, options, 0), {}};
    if (withParts) pass.parts = agg.gatheredParts.take(options.root);
    return pass;
}

// A lifetime pass with an empty cache, which it fills: what the first pass of a process costs.
// The argument 1 asks for the parts of its figures.
void BM_MeterColdPassFillingCache(benchmark::State& state) {
    std::size_t bytes = 0;
    std::int64_t lines = 0;
    std::size_t recordBytes = 0;
    std::size_t parts = 0;
    for (auto _ : state) {
        tolvin::MeterEngine::DigestCache cache;
        const PassWithParts pass = passWith(&cache, state.range(0) == 1);
        benchmark::DoNotOptimize(pass);
        bytes = cache.heldBytes();
        lines = cache.lineCount();
        recordBytes = cache.sessionRecords().heldBytes();
        parts = pass.parts.parts.size();
    }
    state.SetBytesProcessed(state.iterations() * history().bytes());
    state.counters["cache_MiB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["cache_B_per_line"] = lines ? static_cast<double>(bytes) / lines : 0;
    state.counters["chat_records_MiB"] = static_cast<double>(recordBytes) / (1 << 20);
    state.counters["parts"] = static_cast<double>(parts);
}
BENCHMARK(BM_MeterColdPassFillingCache)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// A lifetime pass after one chat grew by about 10 KB, over a cache the previous pass filled:
// the daemon's recompute. The argument 1 asks for the parts of its figures.
void BM_MeterWarmPassAfterAppend(benchmark::State& state) {
    if (!history().writable()) {
        state.SkipWithError("the history is not ours to append to (TOLVIN_BENCH_WRITABLE=1)");
        return;
    }
    const auto [chat, growth] = chatToGrow(10 << 10);
    // Files written moments ago are not trusted by their times alone; a history is older.
    std::this_thread::sleep_for(
        std::chrono::duration<double>(tolvin::MeterEngine::DigestCache::kSettledSeconds + 0.5));
    const bool withParts = state.range(0) == 1;
    tolvin::MeterEngine::DigestCache cache;
    passWith(&cache, withParts);
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(chat, std::ios::binary | std::ios::app) << growth;
        state.ResumeTiming();
        benchmark::DoNotOptimize(passWith(&cache, withParts));
    }
}
BENCHMARK(BM_MeterWarmPassAfterAppend)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The parts of the history's lifetime figures as the scratch state and "receipt-parts.json" keep
// them: the time to write their document, and its size.
const tolvin::FigureParts& historyParts() {
    static const tolvin::FigureParts parts = [] {
        tolvin::MeterEngine::DigestCache cache;
        return passWith(&cache, true).parts;
    }();
    return parts;
}

void BM_FigurePartsSave(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = tolvin::FigurePartsCodec::encode(historyParts());
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["parts"] = static_cast<double>(historyParts().parts.size());
}
BENCHMARK(BM_FigurePartsSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FigurePartsLoad(benchmark::State& state) {
    const std::string text = tolvin::FigurePartsCodec::encode(historyParts());
    for (auto _ : state) {
        benchmark::DoNotOptimize(tolvin::FigurePartsCodec::fromJson(tolvin::json::parse(text)));
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_FigurePartsLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
