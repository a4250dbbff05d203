#include "base/log/failure_log.h"

#include "base/log/program_name.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tolvin {
namespace {

// A full disk fails every try with another temporary file's name in its text: told once, as is
// each other cause, until a success; then told again.
TEST(FailureLogTest, TellsEachCauseOnceUntilTheStepSucceeds) {
    FailureLog log("feed not written");
    const std::system_error full(ENOSPC, std::generic_category(), "cannot write /run/t/.feed.a1");
    const std::system_error fullAgain(ENOSPC, std::generic_category(),
                                      "cannot write /run/t/.feed.b2");
    const std::system_error denied(EACCES, std::generic_category(), "cannot create /run/t");
    const std::runtime_error other("a number without a JSON form");

    ::testing::internal::CaptureStderr();
    const std::vector<const std::exception*> tries = {&full,  &fullAgain, &denied,
                                                      &other, &fullAgain, &other};
    for (const std::exception* error : tries) log.failed(*error);
    log.succeeded();
    log.failed(fullAgain);
    log.failed(full);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("tolvind: feed not written: ") + full.what() + "\n" +
                  "tolvind: feed not written: " + denied.what() + "\n" +
                  "tolvind: feed not written: " + other.what() + "\n" +
                  "tolvind: feed not written: " + fullAgain.what() + "\n");
}

// The engine runs inside the desktop application too: its lines there name the application.
TEST(FailureLogTest, LinesNameTheProgramThatRunsThem) {
    EXPECT_EQ(programName(), "tolvind");
    setProgramName("tolvin");
    FailureLog log("feed not written");
    setProgramName("tolvind");
    ::testing::internal::CaptureStderr();
    log.failed(std::runtime_error("no room"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tolvin: feed not written: no room\n");
}

// A failure known by its text alone (a tray icon that could not be written) is told once for the
// cause its caller names, whatever its text says at each try.
TEST(FailureLogTest, AFailureKnownByItsTextIsToldOncePerNamedCause) {
    FailureLog log("icon not written");
    ::testing::internal::CaptureStderr();
    log.failed("not published", "cannot write /tmp/i/.a1");
    log.failed("not published", "cannot write /tmp/i/.b2");
    log.succeeded();
    log.failed("not published", "cannot write /tmp/i/.c3");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tolvind: icon not written: cannot write /tmp/i/.a1\n"
              "tolvind: icon not written: cannot write /tmp/i/.c3\n");
}

}  // namespace
}  // namespace tolvin
