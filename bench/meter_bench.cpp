// Meters a synthetic history with the full pass. TOLVIN_BENCH_ROOT names a projects root to
// meter; without it a history of about 50 MB is generated into a temporary folder, which is
// removed at exit.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "meter/meter_engine.h"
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

}  // namespace

BENCHMARK_MAIN();
