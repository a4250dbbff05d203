// The status line as Claude Code runs it after every reply: one whole process from start to
// exit, Claude Code's JSON on its standard input, with HOME and the XDG folders pointed into a
// temporary folder holding a history and a fresh feed of the given sizes, and the input naming
// the transcript of a synthetic chat of several megabytes, whose end each run reads for the
// instant of the request of the session's last answer, with the chat's sub-agent transcripts
// beside it. Each round of runs starts with a reply (a prompt and its answer) added to the chat
// and then to every sub-agent, so that a sub-agent holds the newest answer; in the last round a
// tool's result is then added to every sub-agent, so that each changed after the newest answer
// and every run reads the ends of all of them, as many as it ever does.
//
//   statusline_bench [PROGRAM[,PROGRAM...] [RUNS [SAMPLES [CHATS [SUBAGENTS]]]]]
//
// PROGRAM defaults to the tolvin-statusline built beside this benchmark (what the installer
// puts in Claude Code's settings); a program named tolvind is run as `tolvind statusline`, to
// compare. Several programs, separated by commas, each get a home of their own and take turns
// run by run, with /bin/cat among them, so that a busy machine weighs on all of them alike. RUNS
// defaults to 300, SAMPLES (in Tolvin's own plan-usage history) to 3000, CHATS (in the feed) to
// 200. SUBAGENTS, when given, is how many sub-agent transcripts lie beside the chat's: the
// synthetic chat's own, with whole copies of them added or some of them removed to make the
// count. It reports the median and the 99th percentile of a run three times: when every run
// records a sample (the five-hour percent moves each time), when the reading is unchanged
// (nothing is written), and when it is unchanged while every sub-agent is busy. Targets: median
// under 10 ms, 99th percentile under 30 ms.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/files/atomic_file.h"
#include "base/processes/process.h"
#include "base/time/iso8601.h"
#include "feed/feed_json.h"
#include "plan_usage/plan_usage_history.h"
#include "synth/history.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::int64_t unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Folder {
    fs::path path;
    explicit Folder(std::size_t index)
        : path(fs::temp_directory_path() /
               fmt::format("statusline-bench-{}-{}", ::getpid(), index)) {
        fs::create_directories(path / "run");
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() { fs::remove_all(path); }
};

void writeHistory(const fs::path& data, int samples, std::int64_t now) {
    std::vector<tolvin::PlanUsageHistory::Sample> history;
    for (int i = 0; i < samples; ++i) {
        const std::int64_t t = (now - 35 * 86400) * 1000 + i * (35LL * 86400 * 1000 / samples);
        history.push_back({t, static_cast<double>(i % 100), static_cast<double>(i % 37),
                           t / 1000 + 3600, t / 1000 + 86400});
    }
    tolvin::writeFileAtomically(data / "Tolvin" / "plan-usage-history.json",
                                tolvin::PlanUsageHistory::encode(history));
}

void writeFeed(const fs::path& runtime, int chats) {
    tolvin::Feed feed;
    feed.generatedAt = tolvin::iso8601::formatWholeSeconds(static_cast<double>(unixNow()));
    feed.today.avoidableUsd = 3.21;
    for (int i = 0; i < chats; ++i) {
        tolvin::FeedSession chat;
        chat.sessionId = fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i);
        chat.project = fmt::format("/home/user/work/project-{}", i % 17);
        chat.temperature = "cold";
        chat.lastActivity = feed.generatedAt;
        feed.sessions.push_back(chat);
        feed.sessionsAll.push_back(chat);
    }
    tolvin::writeFileAtomically(runtime / "tolvin" / "tolvin-feed.json",
                                tolvin::FeedJson::encode(feed));
}

// The sub-agent transcripts beside the chat's.
std::vector<std::string> subagentTranscripts(const std::string& transcript) {
    std::vector<std::string> files;
    const fs::path folder = fs::path(transcript).replace_extension() / "subagents";
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".jsonl") files.push_back(it->path().string());
    }
    return files;
}

// The main transcript of a one-chat synthetic history: its largest file outside the sub-agents'.
std::string chatTranscript(const fs::path& projects) {
    fs::path largest;
    std::uintmax_t size = 0;
    for (const auto& entry : fs::recursive_directory_iterator(projects)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".jsonl" ||
            entry.path().string().find("subagents") != std::string::npos) {
            continue;
        }
        if (entry.file_size() > size) largest = entry.path(), size = entry.file_size();
    }
    if (largest.empty()) throw std::runtime_error("no transcript in " + projects.string());
    return largest.string();
}

// Exactly `count` sub-agent transcripts beside the chat's: copies of the first ones, or fewer.
void makeSubagentCount(const std::string& transcript, std::size_t count) {
    std::vector<std::string> files = subagentTranscripts(transcript);
    if (files.empty()) throw std::runtime_error("the synthetic chat has no sub-agents to copy");
    std::sort(files.begin(), files.end());
    for (std::size_t i = count; i < files.size(); ++i) fs::remove(files[i]);
    const fs::path folder = fs::path(files.front()).parent_path();
    for (std::size_t i = files.size(); i < count; ++i) {
        fs::copy_file(files[i % files.size()], folder / fmt::format("agent-copy{:05}.jsonl", i));
    }
}

// One line at the end of a transcript, as Claude Code writes it: `line` takes the session (the
// transcript's name) and the instant now, in that order.
void appendStampedNow(const std::string& transcript,
                      fmt::format_string<std::string, std::string> line) {
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::ofstream(transcript, std::ios::app)
        << fmt::format(line, fs::path(transcript).stem().string(),
                       tolvin::iso8601::formatWithFraction(now))
        << '\n';
}

// A tool's result at the end of a transcript: a change without an answer, as a sub-agent's
// transcript takes one while its command runs.
void appendToolResult(const std::string& transcript) {
    appendStampedNow(
        transcript,
        R"({{"parentUuid":null,"isSidechain":true,"userType":"external","cwd":"/home/dev/app",)"
        R"("sessionId":"{}","version":"2.1.346","type":"user","message":{{"role":"user",)"
        R"("content":[{{"type":"tool_result","tool_use_id":"toolu_bench","content":"ok"}}]}},)"
        R"("uuid":"00000000-0000-4000-8000-000000000001","timestamp":"{}"}})");
}

// A reply at the end of the chat, stamped now: the request (the user's prompt), then its answer,
// which the request's line dates. Each answer is a message of its own, with its own request id,
// as Claude Code writes them.
void appendReply(const std::string& transcript) {
    static int replies = 0;
    const int id = ++replies;
    appendStampedNow(
        transcript,
        R"({{"parentUuid":null,"isSidechain":false,"userType":"external","cwd":"/home/dev/app",)"
        R"("sessionId":"{}","version":"2.1.346","type":"user","message":{{"role":"user",)"
        R"("content":"Go on."}},"uuid":"00000000-0000-4000-8000-000000000002","timestamp":"{}"}})");
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::ofstream(transcript, std::ios::app)
        << fmt::format(
               R"({{"parentUuid":null,"isSidechain":false,"userType":"external",)"
               R"("cwd":"/home/dev/app","sessionId":"{0}","version":"2.1.346",)"
               R"("message":{{"id":"msg_bench_{1}","type":"message","role":"assistant",)"
               R"("model":"claude-opus-4-1","content":[{{"type":"text","text":"Done."}}],)"
               R"("stop_reason":"end_turn","usage":{{"input_tokens":4,"output_tokens":120,)"
               R"("cache_read_input_tokens":24000}}}},"requestId":"req_bench_{1}",)"
               R"("type":"assistant","uuid":"00000000-0000-4000-8000-000000000000",)"
               R"("timestamp":"{2}"}})",
               fs::path(transcript).stem().string(), id,
               tolvin::iso8601::formatWithFraction(now))
        << '\n';
}

std::string input(double fiveHour, std::int64_t now, const std::string& transcript) {
    return fmt::format(
        R"({{"session_id":"{}","transcript_path":"{}",)"
        R"("cwd":"/home/user/work","model":{{"id":"claude-opus-4-1","display_name":"Opus"}},)"
        R"("workspace":{{"current_dir":"/home/user/work","project_dir":"/home/user/work"}},)"
        R"("version":"2.1.346","output_style":{{"name":"default"}},)"
        R"("cost":{{"total_cost_usd":0.42,"total_duration_ms":120000,"total_api_duration_ms":40000,)"
        R"("total_lines_added":10,"total_lines_removed":2}},)"
        R"("rate_limits":{{"five_hour":{{"used_percentage":{},"resets_at":{}}},)"
        R"("seven_day":{{"used_percentage":17,"resets_at":{}}}}}}})",
        fs::path(transcript).stem().string(), transcript, fiveHour, now + 3600, now + 86400);
}

struct Figures {
    double median = 0;
    double p99 = 0;
};

Figures figuresOf(std::vector<double> millis) {
    std::sort(millis.begin(), millis.end());
    const auto at = [&](double share) {
        return millis[std::min(millis.size() - 1, static_cast<std::size_t>(share * millis.size()))];
    };
    return {at(0.5), at(0.99)};
}

// One program in a home of its own, holding the history and the feed.
struct Subject {
    std::string program;
    Folder folder;
    std::vector<std::string> environment;
    std::vector<double> millis;

    Subject(std::string name, std::size_t index, int samples, int chats)
        : program(std::move(name)), folder(index) {
        const std::string base = folder.path.string();
        environment = {"HOME=" + base,
                       "XDG_DATA_HOME=" + base + "/data",
                       "XDG_CONFIG_HOME=" + base + "/config",
                       "XDG_RUNTIME_DIR=" + base + "/run",
                       "PATH=/usr/bin:/bin",
                       "LANG=C.UTF-8"};
        writeHistory(folder.path / "data", samples, unixNow());
        writeFeed(folder.path / "run", chats);
    }

    void runOnce(const std::string& standardInput) {
        tolvin::process::Spec spec;
        spec.executable = program;
        if (fs::path(program).filename() == "tolvind") spec.arguments = {"statusline"};
        spec.environment = environment;
        spec.standardInput = standardInput;
        const auto start = Clock::now();
        const auto result = tolvin::process::run(spec);
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (result.status != 0 || result.standardOutput.empty()) {
            throw std::runtime_error(program + ": a run printed nothing: " + result.standardError);
        }
    }
};

// Every subject once per round, in turn; the figures of each.
using Subjects = std::vector<std::unique_ptr<Subject>>;

enum class Round {
    recorded,       // every run records a sample
    unchanged,      // the same reading passed again; a sub-agent answered last
    subagentsBusy,  // the same, every sub-agent changed since without an answer
};

void measure(const Subjects& subjects, int runs, Round round, const std::string& transcript) {
    const std::int64_t now = unixNow();
    for (const auto& subject : subjects) subject->millis.clear();
    // Every reply moves the session's last answer; an unchanged reading is one passed again.
    appendReply(transcript);
    const std::vector<std::string> subagents = subagentTranscripts(transcript);
    for (const std::string& subagent : subagents) appendReply(subagent);
    if (round == Round::subagentsBusy) {
        // Later than the newest answer by more than the milliseconds a change is compared in.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (const std::string& subagent : subagents) appendToolResult(subagent);
    }
    const bool moving = round == Round::recorded;
    for (int i = 0; i < runs; ++i) {
        if (moving) appendReply(transcript);
        const std::string standardInput = input(moving ? (i % 1000) / 10.0 : 42, now, transcript);
        for (const auto& subject : subjects) subject->runOnce(standardInput);
    }
}

std::vector<std::string> programsIn(const std::string& list) {
    std::vector<std::string> programs;
    std::size_t from = 0;
    for (std::size_t comma; (comma = list.find(',', from)) != std::string::npos; from = comma + 1) {
        programs.push_back(list.substr(from, comma - from));
    }
    programs.push_back(list.substr(from));
    return programs;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string programs = argc > 1 ? argv[1] : STATUSLINE_PATH;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 300;
    const int samples = argc > 3 ? std::atoi(argv[3]) : 3000;
    const int chats = argc > 4 ? std::atoi(argv[4]) : 200;
    const int subagents = argc > 5 ? std::atoi(argv[5]) : -1;
    try {
        // Read only: every subject's runs name the same chat.
        const Folder chatFolder(std::numeric_limits<std::size_t>::max());
        const auto history =
            tolvin::bench::writeSyntheticHistory({chatFolder.path / "claude", 8 << 20, 1, true});
        const std::string transcript = chatTranscript(history.projectsRoot);
        if (subagents >= 0) makeSubagentCount(transcript, static_cast<std::size_t>(subagents));
        Subjects subjects;
        for (const std::string& program : programsIn(programs)) {
            subjects.push_back(std::make_unique<Subject>(program, subjects.size(), samples, chats));
        }
        // What starting any process that echoes its input costs on this machine, through the
        // same harness: the part of the figures that no program can take away.
        subjects.push_back(std::make_unique<Subject>("/bin/cat", subjects.size(), samples, chats));
        fmt::print(
            "{} runs, {} samples in the history, {} chats in the feed, a transcript of {} "
            "bytes with {} sub-agent transcripts beside it\n",
            runs, samples, chats, fs::file_size(transcript),
            subagentTranscripts(transcript).size());
        const std::pair<Round, const char*> rounds[] = {
            {Round::recorded, "a sample recorded every run:"},
            {Round::unchanged, "the reading unchanged:"},
            {Round::subagentsBusy, "the reading unchanged, every sub-agent busy since its answer:"},
        };
        for (const auto& [round, title] : rounds) {
            measure(subjects, runs, round, transcript);
            fmt::print("{}\n", title);
            for (const auto& subject : subjects) {
                const Figures figures = figuresOf(subject->millis);
                fmt::print("  {:<60} median {:.2f} ms, 99th percentile {:.2f} ms\n",
                           subject->program, figures.median, figures.p99);
            }
        }
    } catch (const std::exception& error) {
        fmt::print(stderr, "statusline_bench: {}\n", error.what());
        return 1;
    }
    return 0;
}
