// The cause of a failed cloud run, read from what its record holds.

#include <gtest/gtest.h>

#include "closeout/cloud/cloud_failure_cause.h"

namespace tolvin {
namespace {

// Checks how one readable line is drawn from the raw output of a failed run and how it is added to
// a sentence. failedRun builds records from the two streams, and the table fixes the order of
// choice: the envelope's result, then standard error, then output that is no envelope.
CloudDispatchRecord failedRun(std::optional<std::string> out, std::optional<std::string> err) {
    CloudDispatchRecord record;
    record.requestedModel = "claude-haiku-4-5";
    record.dispatchFailed = true;
    record.rawStdout = std::move(out);
    record.rawStderr = std::move(err);
    return record;
}

TEST(CloudFailureCauseTest, TheToolsFirstLineIsTheCause) {
    const std::string notLoggedIn =
        R"({"type":"result","is_error":true,"session_id":"s-1","result":"Not logged in \u00b7 Please run /login"})";
    const std::string emptyResult = R"({"is_error":true,"session_id":"s-1","result":""})";
    struct Case {
        const char* name;
        CloudDispatchRecord record;
        std::optional<std::string> cause;
    };
    CloudDispatchRecord succeeded = failedRun(std::nullopt, std::nullopt);
    succeeded.dispatchFailed = false;
    // In the cleaned row the empty first line is skipped, the colour codes go, the tab becomes a
    // space and the second line is dropped, leaving "Error: bad key". The envelope there has an
    // empty result, so standard error is used.
    const Case cases[] = {
        {"not installed", failedRun(std::nullopt, "claude isn't installed (not found on PATH)"),
         "claude isn't installed (not found on PATH)"},
        {"the envelope's result before standard error", failedRun(notLoggedIn, "warning: x\n"),
         "Not logged in \u00b7 Please run /login"},
        {"standard error, cleaned", failedRun(emptyResult, "\n\x1B[31mError:\x1B[0m\tbad key\nat x"),
         "Error: bad key"},
        {"output that is no envelope", failedRun("Segmentation fault\ncore", ""),
         "Segmentation fault"},
        {"nothing printed", failedRun("", ""), std::nullopt},
        {"a run that succeeded", succeeded, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CloudFailureCause::of(c.record), c.cause);
    }
    // Anything longer than the limit is cut: 500 characters become 200 and an ellipsis.
    const std::string long_(500, 'x');
    EXPECT_EQ(CloudFailureCause::of(failedRun(std::nullopt, long_)),
              std::string(200, 'x') + "\u2026");
}

TEST(CloudFailureCauseTest, TheCauseFollowsTheLineAsASentence) {
    EXPECT_EQ(CloudFailureCause::withCause("the run failed", "Not logged in"),
              "the run failed. Not logged in");
    EXPECT_EQ(CloudFailureCause::withCause("the run failed", std::nullopt), "the run failed");
}

}  // namespace
}  // namespace tolvin
