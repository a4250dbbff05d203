#include "cli/terminal_progress.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

namespace tolvin::cli {

TerminalProgress::TerminalProgress() : terminal_(::isatty(STDERR_FILENO) != 0) {}

void TerminalProgress::show(const MeterProgress& progress) {
    if (!terminal_) return;
    fmt::print(stderr, "\rreading transcripts: {} of {} files", progress.filesProcessed,
               progress.totalFiles);
    std::fflush(stderr);
    shown_ = true;
}

MeterProgressCallback TerminalProgress::callback() {
    if (!terminal_) return {};
    return [this](const MeterProgress& progress) { show(progress); };
}

void TerminalProgress::clear() {
    if (shown_.exchange(false)) fmt::print(stderr, "\r\033[K");
}

}  // namespace tolvin::cli
