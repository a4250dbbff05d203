#pragma once

// A projects root in a temporary folder that a test grows line by line, with an engine that
// polls it at instants the test chooses.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/time/iso8601.h"
#include "daemon/engine/live_engine.h"
#include "support/temp_dir.h"
#include "support/transcript_lines.h"

namespace tolvin::testing {

inline double instant(const std::string& text) {
    return *iso8601::parse(text);
}

// Costs at the built-in rates, for expectations.
inline double opusCost(const Usage& u) {
    return (u.input * 5.0 + u.output * 25.0 + u.cacheRead * 0.5 + u.cache5m * 6.25 +
            u.cache1h * 10.0) /
           1e6;
}

// An assistant turn's line: its request, instant, usage and model.
inline Json turn(const std::optional<std::string>& requestId, const std::string& timestamp,
                 Usage usage, const std::string& model = "claude-opus-5") {
    AssistantLine line;
    line.requestId = requestId;
    line.timestamp = timestamp;
    line.usage = usage;
    line.model = model;
    return assistant(line);
}

class EngineFixture : public ::testing::Test {
  protected:
    std::string root() const { return dir.str() + "/projects"; }
    std::string path(const std::string& relative) const { return root() + "/" + relative; }

    // Appends the lines (each with its newline) to <root>/<relative>.
    std::string append(const std::string& relative, const std::vector<Json>& lines) {
        return appendRaw(relative, jsonl(lines));
    }
    std::string appendRaw(const std::string& relative, std::string_view bytes) {
        const std::string full = path(relative);
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary | std::ios::app)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return full;
    }

    std::unordered_set<std::string> poll(LiveEngine& e, const std::string& now) {
        return e.poll(root(), instant(now), RealFileSystem::shared());
    }
    std::unordered_set<std::string> poll(const std::string& now) { return poll(engine, now); }

    const SessionLiveState& session(const std::string& id) const {
        return engine.state().sessionState.at(id);
    }
    ExclusionTally tally(ExclusionReason reason) const {
        const auto it = engine.exclusions().find(reason);
        return it == engine.exclusions().end() ? ExclusionTally{} : it->second;
    }

    TempDir dir;
    LiveEngine engine{PricingTable::defaultTable(), "UTC"};
};

using Ids = std::unordered_set<std::string>;

}  // namespace tolvin::testing
