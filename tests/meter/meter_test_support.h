#pragma once

#include "meter/pass/meter_engine.h"
#include "support/temp_dir.h"
#include "support/transcript_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvin::testing {

// A projects root in a temporary folder, with helpers to lay out chats and meter them.
class MeterFixture : public ::testing::Test {
protected:
    // Writes <root>/<project>/<session>.jsonl.
    std::string writeMain(const std::string& project, const std::string& session,
                          const std::vector<Json>& lines) {
        return dir.write(project + "/" + session + ".jsonl", jsonl(lines));
    }
    // Writes <root>/<project>/<session>/subagents/<name>.jsonl.
    std::string writeSubagent(const std::string& project, const std::string& session,
                              const std::string& name, const std::vector<Json>& lines) {
        return dir.write(project + "/" + session + "/subagents/" + name + ".jsonl", jsonl(lines));
    }
    MeterOptions options() const {
        MeterOptions options;
        options.root = dir.str();
        return options;
    }
    Receipt meter() const { return MeterEngine::run(options()); }

    TempDir dir;
};

// Timestamps a fixed number of seconds after 2026-08-05T10:00:00Z.
inline std::string at(int seconds) {
    int h = 10 + seconds / 3600, m = (seconds / 60) % 60, s = seconds % 60;
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "2026-08-05T%02d:%02d:%02d.000Z", h, m, s);
    return buffer;
}

}  // namespace tolvin::testing
