// gen_transcripts --out DIR --bytes N [--seed S] [--one-chat]
//
// Writes a synthetic Claude Code history of about N bytes (a plain count, or with a K, M or G
// suffix for KiB, MiB, GiB) under DIR/projects and prints that projects root. The same seed
// always gives the same files. With --one-chat the history is a single chat of about N bytes.

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>

#include "synth/history.h"

namespace {

std::optional<std::uint64_t> parseCount(std::string_view text, bool allowSuffix) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    std::string_view rest(end, static_cast<std::size_t>(text.data() + text.size() - end));
    if (rest.empty()) return value;
    if (!allowSuffix || rest.size() != 1) return std::nullopt;
    int shift = 0;
    switch (rest[0]) {
        case 'K':
        case 'k':
            shift = 10;
            break;
        case 'M':
        case 'm':
            shift = 20;
            break;
        case 'G':
        case 'g':
            shift = 30;
            break;
        default:
            return std::nullopt;
    }
    if (value > (UINT64_MAX >> shift)) return std::nullopt;
    return value << shift;
}

int usage() {
    std::fputs("usage: gen_transcripts --out DIR --bytes N[K|M|G] [--seed S] [--one-chat]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    tolvin::bench::HistoryOptions options;
    bool haveOut = false;
    bool haveBytes = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--one-chat") {
            options.oneChat = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        const std::string_view value = argv[++i];
        if (arg == "--out") {
            options.out = std::string(value);
            haveOut = !value.empty();
        } else if (arg == "--bytes") {
            const auto bytes = parseCount(value, true);
            if (!bytes || *bytes == 0) return usage();
            options.bytes = *bytes;
            haveBytes = true;
        } else if (arg == "--seed") {
            const auto seed = parseCount(value, false);
            if (!seed) return usage();
            options.seed = *seed;
        } else {
            return usage();
        }
    }
    if (!haveOut || !haveBytes) return usage();

    try {
        const auto started = std::chrono::steady_clock::now();
        const auto result = tolvin::bench::writeSyntheticHistory(options);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        const auto& s = result.stats;
        fmt::print(stderr,
                   "wrote {} bytes in {:.1f} s: {} projects, {} chats ({} resumed), {} sub-agent "
                   "files, {} lines, {} assistant turns, {} images, {} compactions, {} truncated "
                   "lines, {} lines with invalid UTF-8\n",
                   s.bytes, took.count(), s.projects, s.mainFiles, s.resumedChats, s.subagentFiles,
                   s.lines, s.assistantTurns, s.images, s.compactions, s.truncatedLines,
                   s.invalidUtf8Lines);
        fmt::print("{}\n", result.projectsRoot.string());
    } catch (const std::exception& error) {
        fmt::print(stderr, "gen_transcripts: {}\n", error.what());
        return 1;
    }
    return 0;
}
