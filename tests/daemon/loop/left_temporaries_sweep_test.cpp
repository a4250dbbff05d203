// The start's sweep of temporaries left by killed writers: it removes those of the files this
// system writes, in the folder where it writes each, and nothing another program keeps there or
// behind a link, however much its name looks like one of ours.

#include "daemon/loop/left_temporaries_sweep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "daemon/loop/loop_fixture.h"

namespace tolvin::testing {
namespace {

namespace fs = std::filesystem;

class LeftTemporariesSweepTest : public LoopFixture {
  protected:
    void SetUp() override { fs::create_directories(file("runtime")); }

    // The loop's files as the fixture places them, with a closeout store base of its own, so
    // that the default one in the application folder is swept as well.
    DaemonOptions sweptOptions() const {
        DaemonOptions swept = options();
        swept.closeoutStorePath = file("stores");
        swept.receiptPath = file("data/receipts/receipt.json");
        return swept;
    }

    void writeStale(const std::string& relative) const {
        home.dir().write(relative, "{\"partial\":");
        fs::last_write_time(file(relative),
                            fs::file_time_type::clock::now() - std::chrono::minutes(2));
    }
};

TEST_F(LeftTemporariesSweepTest, OnlyOurOwnStaleTemporariesGoAndNoLinkIsFollowed) {
    struct Case {
        const char* path;
        bool goes;
    };
    const Case stale[] = {
        // Ours, each in the folder where it is written.
        {"run/.tolvin-feed.json.a1B2c3", true},
        {"run/scratch/.state.json.a1B2c3", true},
        {"run/scratch/.state.window-scans.json.a1B2c3", true},
        {"data/.names.json.a1B2c3", true},
        {"data/.mac-ai-runs.json.a1B2c3", true},
        {"data/Tolvin/.onboarded.marker.a1B2c3", true},
        {"data/Tolvin/.config.json.a1B2c3", true},
        {"data/Tolvin/.capabilities.json.a1B2c3", true},
        {"data/Tolvin/.receipt.json.a1B2c3", true},
        {"data/Tolvin/.receipt-parts.json.a1B2c3", true},
        {"data/receipts/.receipt-parts.json.a1B2c3", true},
        {"data/Tolvin/.plan-usage-history.tail.json.a1B2c3", true},
        {"data/Tolvin/.tolvin-write-check.a1B2c3", true},
        {"data/Tolvin/dev/.hidden-sessions.json.a1B2c3", true},
        {"data/Tolvin/dev/.desk-open.marker.a1B2c3", true},
        {"config/tolvin/defaults/.com.quenwick.tolvin.json.a1B2c3", true},
        {"config/tolvin/defaults/.com.quenwick.tolvin.dev.json.a1B2c3", true},
        {"runtime/tolvin/.local-model-runs.log.a1B2c3", true},
        {"stores/.closeout-pace.json.a1B2c3", true},
        {"stores/chat-1/.store.json.a1B2c3", true},
        // Shaped like temporaries, but of files this system does not write in that folder.
        {"data/Tolvin/.notes.json.backup", false},
        {"data/Tolvin/.mine.json.Ab12Cd", false},
        {"data/Tolvin/.tolvin-feed.json.a1B2c3", false},
        {"data/Tolvin/dev/.capabilities.json.a1B2c3", false},
        {"config/tolvin/defaults/.app.log.202612", false},
        {"run/.notes.json.a1B2c3", false},
        {"run/scratch/.other.json.Ab12Cd", false},
        {"runtime/tolvin/.app.log.a1B2c3", false},
        {"stores/.store.json.a1B2c3", false},
        {"stores/chat-1/.settings.json.Ab12Cd", false},
        // Behind the default store base, a link to the home folder, and a chat's folder that is
        // a link: another program's files, and some that would be ours in a store of ours.
        {"home/.claude/.settings.json.Ab12Cd", false},
        {"home/.claude/.credentials.json.Ab12Cd", false},
        {"home/.claude/.store.json.Ab12Cd", false},
        {"home/.closeout-pace.json.Ab12Cd", false},
        {"elsewhere/.store.json.Ab12Cd", false},
    };
    for (const Case& c : stale) writeStale(c.path);
    // Fresh: a writer in another process may be at them.
    const char* fresh[] = {"data/Tolvin/.names.json.Zz9yX8", "stores/chat-1/.store.json.Zz9yX8"};
    for (const char* path : fresh) home.dir().write(path, "{");
    fs::create_symlink(file("home"), file("data/Tolvin/closeout"));
    fs::create_symlink(file("elsewhere"), file("stores/chat-2"));

    Daemon::sweepLeftTemporaries(sweptOptions());

    for (const Case& c : stale) {
        EXPECT_EQ(fs::exists(file(c.path)), !c.goes) << c.path;
    }
    for (const char* path : fresh) EXPECT_TRUE(fs::exists(file(path))) << path;
}

}  // namespace
}  // namespace tolvin::testing
