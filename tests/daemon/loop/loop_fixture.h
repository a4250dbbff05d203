#pragma once

// A projects root and every file of the daemon loop inside one temporary folder, with the home,
// data, config and runtime folders pointed there too, the display cleared and the zone UTC: a
// loop run here never touches the real home.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/files/whole_file.h"
#include "base/processes/shutdown_signal_source.h"
#include "base/time/iso8601.h"
#include "daemon/loop/daemon_options.h"
#include "feed/feed_json.h"
#include "support/local_time.h"
#include "support/scoped_env.h"
#include "support/scoped_home.h"
#include "support/transcript_lines.h"

namespace tolvin::testing {

// A shutdown flag a test raises.
class RaisableShutdownSignal final : public ShutdownSignalSource {
  public:
    bool isRequested() const override { return raised.load(); }
    std::atomic<bool> raised{false};
};

inline double instant(const std::string& text) {
    return *iso8601::parse(text);
}

class LoopFixture : public ::testing::Test {
  protected:
    std::string root() const { return home.dir().str() + "/projects"; }
    std::string file(const std::string& relative) const {
        return home.dir().str() + "/" + relative;
    }

    DaemonOptions options(double interval = 1.0) const {
        return DaemonOptions::make(
            root(), file("run/tolvin-feed.json"), interval, PricingTable::defaultTable(),
            file("run/scratch/state.json"), 45.0, file("data/mac-ai-runs.json"),
            file("data/authority-last.json"), file("config/Claude/plan-usage-history.json"),
            file("data/Tolvin/plan-usage-history.json"), file("data/Tolvin/closeout"),
            file("data/names.json"));
    }

    // A table's next case starts from nothing: no transcripts, no runtime folder, no application
    // files.
    void startAfresh() const {
        for (const std::string& folder : {root(), file("run"), file("data")}) {
            std::filesystem::remove_all(folder);
        }
    }

    // Appends the lines (each with its newline) to <root>/<relative>.
    void append(const std::string& relative, const std::vector<Json>& lines) const {
        const std::string full = root() + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary | std::ios::app) << jsonl(lines);
    }

    // One assistant turn of 1,000,000 output tokens of the opus family: $25 at list rates.
    static Json turn(const std::string& requestId, const std::string& timestamp,
                     std::int64_t outputTokens = 1'000'000) {
        AssistantLine line;
        line.requestId = requestId;
        line.timestamp = timestamp;
        line.usage.output = outputTokens;
        return assistant(line);
    }

    std::optional<Feed> readFeed() const {
        const auto text = readWholeFile(options().feedPath);
        if (!text) return std::nullopt;
        return FeedJson::decode(*text);
    }

    ScopedHome home;
    ScopedEnv claudeConfig{"CLAUDE_CONFIG_DIR", nullptr};
    ScopedEnv display{"DISPLAY", nullptr};
    ScopedLocalZone zone{"UTC"};
};

}  // namespace tolvin::testing
