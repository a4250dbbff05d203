#include "platform/system_log/model_manager_log_harvester.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "base/processes/process.h"
#include "daemon/time/icu_calendar.h"
#include "daemon/time/local_day.h"
#include "daemon/run_counter/model_manager_log_parser.h"

namespace tolvin::ModelManagerLogHarvester {

namespace {

// Whole milliseconds of a timeout in seconds; a negative or unreadable one allows no time, an
// enormous one is held to a day.
std::chrono::milliseconds timeLimit(double timeoutSeconds) {
    constexpr double kMaxSeconds = 86400;
    if (!(timeoutSeconds > 0)) return std::chrono::milliseconds(0);
    const double seconds = std::min(timeoutSeconds, kMaxSeconds);
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
}

}  // namespace

std::string logShowTimestamp(double instant) {
    std::unique_ptr<icu::TimeZone> zone = icu_calendar::knownZone(LocalDay::processTimeZoneId());
    if (!zone) zone.reset(icu::TimeZone::getGMT()->clone());
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString("yyyy-MM-dd HH:mm:ss"),
                                 icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) return {};
    format.adoptTimeZone(zone.release());
    // Whole seconds: the fraction is dropped, so an instant just before a second reads as
    // that earlier second, also before 1970.
    const double wholeSeconds = std::floor(instant);
    icu::UnicodeString text;
    format.format(wholeSeconds * icu_calendar::kMillis, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::optional<std::int64_t> harvest(double start, double end, double timeout,
                                    const std::string& logPath) {
    process::Spec spec;
    spec.executable = logPath;
    spec.arguments = {"show",
                      "--style",
                      "json",
                      "--start",
                      logShowTimestamp(start),
                      "--end",
                      logShowTimestamp(end),
                      "--predicate",
                      "process == \"modelmanagerd\"",
                      "--info"};
    spec.limits.timeLimit = timeLimit(timeout);
    spec.limits.maxOutputBytes = maxOutputBytes;
    const std::optional<std::string> output = process::outputOnSuccess(spec);
    if (!output) return std::nullopt;
    return ModelManagerLogParser::countRuns(*output);
}

}  // namespace tolvin::ModelManagerLogHarvester
