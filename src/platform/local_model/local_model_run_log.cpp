#include "platform/local_model/local_model_run_log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>

#include "base/log/failure_log.h"
#include "base/places/app_paths.h"
#include "base/files/atomic_file.h"
#include "base/files/whole_file.h"

namespace tolvin::LocalModelRunLog {
namespace {

std::string lineOf(const Run& run) {
    return fmt::format("{:.3f} {:.3f} {}\n", run.start, run.end, run.kind);
}

std::optional<double> numberOf(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<Run> parseLine(std::string_view line) {
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto start = numberOf(line.substr(0, first));
    const auto end = numberOf(line.substr(first + 1, second - first - 1));
    const std::string_view kind = line.substr(second + 1);
    if (!start || !end || kind.empty() || kind.find(' ') != std::string_view::npos) {
        return std::nullopt;
    }
    return Run{*start, *end, std::string(kind)};
}

std::vector<Run> parse(std::string_view text) {
    std::vector<Run> runs;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        // A last line without its newline may still be being written: it is not a run yet.
        if (newline == std::string_view::npos) break;
        if (auto run = parseLine(text.substr(0, newline))) runs.push_back(std::move(*run));
        text.remove_prefix(newline + 1);
    }
    return runs;
}

// Keeps the week's runs, and of those no more than half the bound, newest last.
void trim(const std::string& path, double now) {
    const auto runs = read(path);
    if (!runs) return;
    std::string kept;
    for (auto run = runs->rbegin(); run != runs->rend(); ++run) {
        if (run->start < now - kRetentionSeconds) break;
        const std::string line = lineOf(*run);
        if (kept.size() + line.size() > kMaxBytes / 2) break;
        kept.insert(0, line);
    }
    writeFileAtomically(path, kept, 0600);
}

}  // namespace

std::optional<std::string> defaultPath() {
    const auto folder = AppPaths::runtimeFolder();
    if (!folder) return std::nullopt;
    return (std::filesystem::path(*folder) / kFileName).string();
}

void append(const std::string& path, const Run& run, double now) {
    // The run is not counted when this fails; the request itself went on.
    static FailureLog failures("local model run not logged");
    try {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 &&
            static_cast<std::size_t>(info.st_size) > kMaxBytes) {
            trim(path, now);
        }
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
        // One write of a short line: O_APPEND puts it whole at the end, whoever else writes.
        const std::string line = lineOf(run);
        const ssize_t written = ::write(fd, line.data(), line.size());
        const int writeError = errno;
        ::close(fd);
        if (written != static_cast<ssize_t>(line.size())) {
            throw std::system_error(written < 0 ? writeError : EIO, std::generic_category(),
                                    "cannot write " + path);
        }
        failures.succeeded();
    } catch (const std::exception& error) {
        failures.failed(error);
    }
}

std::optional<std::vector<Run>> read(const std::string& path) {
    const auto text = readWholeFile(path);
    if (!text) return std::nullopt;
    return parse(*text);
}

std::int64_t countStartedIn(const std::vector<Run>& runs, double start, double end) {
    std::int64_t count = 0;
    for (const Run& run : runs) {
        if (run.start >= start && run.start < end) ++count;
    }
    return count;
}

}  // namespace tolvin::LocalModelRunLog
