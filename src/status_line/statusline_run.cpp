#include "status_line/statusline_run.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>

#include "base/processes/signal_shutdown.h"
#include "feed/feed_json.h"
#include "plan_usage/plan_usage_history.h"
#include "status_line/plan_usage_recorder.h"
#include "status_line/previous_status_command.h"
#include "status_line/status_line_input.h"
#include "status_line/status_line_text.h"
#include "status_line/transcript_answer_time.h"

namespace tolvin {
namespace {

struct Input {
    std::string bytes;
    bool tooLarge = false;
};

// Standard input up to one byte past the bound; reading stops there, or at a stop.
Input readInput(const SignalShutdown& stop) {
    Input input;
    char buffer[1 << 15];
    while (!stop.isRequested()) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        input.bytes.append(buffer, static_cast<std::size_t>(n));
        if (input.bytes.size() > StatusLineInput::kMaxInputBytes) {
            input.tooLarge = true;
            break;
        }
    }
    return input;
}

std::int64_t nowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// When the service gave the session's reading, from its transcripts. Nothing when the input
// names none that shows an answer: the reading's age is then unknown.
std::optional<std::int64_t> answeredAt(const std::optional<std::string>& transcriptPath,
                                       std::int64_t now) {
    if (!transcriptPath) return std::nullopt;
    return TranscriptAnswerTime::newest(*transcriptPath, now);
}

// Tolvin's line: the windows (recorded when both are known) and today's avoidable dollars.
// Nothing for input that is not Claude Code's.
std::optional<std::string> ourLine(const Input& input) {
    if (input.tooLarge) return std::nullopt;
    const auto read = StatusLineInput::read(input.bytes);
    if (!read) return std::nullopt;
    const std::int64_t now = nowMilliseconds();
    PlanUsageRecorder::Observation observation = read->observation;
    std::optional<double> fiveHour;
    std::optional<double> sevenDay;
    if (observation.fiveHour || observation.sevenDay) {
        observation.answeredAt = answeredAt(read->transcriptPath, now);
        const auto usable = PlanUsageRecorder::usable(observation, now);
        if (usable.fiveHour) fiveHour = usable.fiveHour->percent;
        if (usable.sevenDay) sevenDay = usable.sevenDay->percent;
    }
    if (fiveHour || sevenDay) {
        const std::string history = PlanUsageHistory::ownDefaultPath();
        // A reading of unknown age is ordered by the instant read under the history's lock.
        const auto result = PlanUsageRecorder::record(
            observation, PlanUsageRecorder::Clock(nowMilliseconds), history,
            PlanUsageRecorder::lockPathFor(history), PlanUsageRecorder::kLockWait,
            read->sessionId.value_or(read->transcriptPath.value_or("")));
        if (result.reading) {
            fiveHour = result.reading->fh;
            sevenDay = result.reading->sd;
        }
    }
    std::optional<double> avoidable;
    if (const auto feedPath = FeedJson::defaultPath()) {
        avoidable = StatusLineText::freshAvoidableUsd(*feedPath, static_cast<double>(now) / 1000.0);
    }
    return StatusLineText::line(fiveHour, sevenDay, avoidable);
}

void writeOut(const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // Claude Code stopped reading: nothing left to tell it
        written += static_cast<std::size_t>(n);
    }
}

// Never fails: whatever goes wrong leaves standard output without Tolvin's line.
void showLines(const std::optional<std::string>& then) {
    const SignalShutdown stop;
    const Input input = readInput(stop);
    std::string out;
    try {
        if (const auto line = ourLine(input); line && !line->empty()) out = *line + "\n";
    } catch (const std::exception&) {
        // This runs after every reply: a reason told here would be told again at every one, and
        // the user's own line must still print, so only Tolvin's line is left out.
    }
    if (then && !input.tooLarge && !stop.isRequested()) {
        if (auto theirs = PreviousStatusCommand::run(*then, input.bytes, &stop.flag())) {
            out += *theirs;
        }
    }
    if (!stop.isRequested()) writeOut(out);
}

}  // namespace

std::optional<std::optional<std::string>> statusLineThen(const std::vector<std::string>& args) {
    if (args.empty()) return std::optional<std::string>();
    if (args.size() == 2 && args[0] == "--then") return std::optional<std::string>(args[1]);
    return std::nullopt;
}

int showStatusLine(const std::optional<std::string>& then) {
    // A pipe Claude Code closed must not end the process with a signal: the exit is 0.
    ::signal(SIGPIPE, SIG_IGN);
    try {
        showLines(then);
    } catch (...) {
        // As above: the exit stays 0 so that Claude Code keeps the bar it was given.
    }
    return 0;
}

}  // namespace tolvin
