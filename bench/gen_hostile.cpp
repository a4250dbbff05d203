// gen_hostile --out DIR KIND ARG [options]
//
// Writes one hostile transcript under DIR/projects/-home-dev-hostile/ and prints that projects
// root. Each kind is an input the meter must get through in bounded time and memory:
//
//   long-lines SIZE[,SIZE...] [--no-final-newline]
//       one chat whose tool results are single lines of the given sizes (N, or N with a K, M
//       or G suffix); with --no-final-newline the file ends inside the last of them
//   empty-objects SIZE
//       SIZE bytes of "{}" lines
//   rereads TURNS [--result-bytes N] [--dump-every K]
//       one chat of TURNS turns, each reading the same file again (results of N bytes,
//       default 400); with --dump-every, every K-th turn also runs a command whose output is
//       over the oversized-result threshold
//   turns TURNS
//       one chat of TURNS short ordinary turns: reads of distinct files, commands, a typed prompt
//       now and then; the most records a gigabyte of one chat can ask for

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/iso8601.h"
#include "synth/file_sink.h"
#include "synth/json_out.h"

namespace {

using tolvin::bench::FileSink;
using tolvin::bench::JsonOut;

constexpr std::string_view kSessionId = "0b5e55ed-0000-4000-8000-000000000001";
constexpr std::string_view kCwd = "/home/dev/hostile";
constexpr std::string_view kReadPath = "/home/dev/hostile/src/main.cpp";
constexpr std::int64_t kStartMs = 1767601800000;  // 2026-01-05T08:30:00Z
constexpr std::size_t kDumpBytes = 48 << 10;      // 12,288 tokens: over the 10,000 threshold

std::optional<std::uint64_t> parseCount(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    const std::string_view rest(end, static_cast<std::size_t>(text.data() + text.size() - end));
    if (rest.empty()) return value;
    if (rest.size() != 1) return std::nullopt;
    const std::string_view suffixes = "KMG";
    const auto at = suffixes.find(static_cast<char>(rest[0] & ~0x20));
    if (at == std::string_view::npos) return std::nullopt;
    const int shift = 10 * static_cast<int>(at + 1);
    if (value > (UINT64_MAX >> shift)) return std::nullopt;
    return value << shift;
}

// Writes the lines of one chat with the framing Claude Code gives them.
class HostileChat {
  public:
    explicit HostileChat(const std::filesystem::path& file) : sink_(file) {}

    void finish() { sink_.finish(); }
    std::uint64_t bytes() const { return sink_.bytesWritten(); }

    void prompt(std::string_view text) {
        JsonOut j = begin();
        j.field("type", "user");
        j.key("message").beginObject().field("role", "user").field("content", text).endObject();
        end(j);
    }

    // An assistant turn of one line: a tool use when `toolName` is given, else a short answer.
    void assistant(std::string_view toolName = {}, std::string_view input = {}) {
        ++turn_;
        JsonOut j = begin();
        j.key("message").beginObject().field("id", fmt::format("msg_{:020}", turn_));
        j.field("type", "message").field("role", "assistant").field("model", "claude-opus-5");
        j.key("content").beginArray().beginObject();
        if (toolName.empty()) {
            j.field("type", "text").field("text", "Done.");
        } else {
            j.field("type", "tool_use").field("id", toolUseId()).field("name", toolName);
            j.key("input").raw(input);
        }
        j.endObject().endArray();
        j.key("usage").beginObject().field("input_tokens", std::int64_t{12});
        j.field("cache_creation_input_tokens", std::int64_t{400});
        j.field("cache_read_input_tokens", std::int64_t{30000} + turn_);
        j.field("output_tokens", std::int64_t{80}).endObject();
        j.endObject();
        j.field("requestId", fmt::format("req_{:020}", turn_)).field("type", "assistant");
        end(j);
    }

    // The result of the last tool use: `bytes` of text, written in pieces so that a result
    // of gigabytes never has to be held whole.
    void toolResult(std::uint64_t bytes, bool newline = true) {
        line_.clear();
        JsonOut j = begin();
        j.field("type", "user");
        j.key("message").beginObject().field("role", "user").key("content").beginArray();
        j.beginObject().field("tool_use_id", toolUseId()).field("type", "tool_result");
        j.key("content").raw("\"");
        sink_.write(line_);
        line_.clear();
        writeFiller(bytes);
        // The JSON writer still sees the string it opened; close it by hand.
        line_ = "\"}]}";
        line_ += fmt::format(",\"uuid\":\"{:08x}-0000-4000-8000-000000000000\"", ++lines_);
        line_ += fmt::format(",\"timestamp\":\"{}\"}}", timestamp());
        if (newline) line_ += '\n';
        sink_.write(line_);
        line_.clear();
    }

    void emptyObjects(std::uint64_t bytes) {
        std::string block;
        for (int i = 0; i < 4096; ++i) block += "{}\n";
        while (sink_.bytesWritten() + block.size() <= bytes) sink_.write(block);
        while (sink_.bytesWritten() + 3 <= bytes) sink_.write("{}\n");
    }

  private:
    std::string toolUseId() const { return fmt::format("toolu_{:020}", turn_); }
    std::string timestamp() const {
        return tolvin::iso8601::formatWithFraction(static_cast<double>(kStartMs + lines_ * 1500) /
                                                   1000.0);
    }

    JsonOut begin() {
        JsonOut j(line_);
        j.beginObject().field("parentUuid",
                              fmt::format("{:08x}-0000-4000-8000-000000000000", lines_));
        j.field("isSidechain", false).field("userType", "external").field("cwd", kCwd);
        j.field("sessionId", kSessionId).field("version", "2.1.0").field("gitBranch", "main");
        return j;
    }

    void end(JsonOut& j) {
        j.field("uuid", fmt::format("{:08x}-0000-4000-8000-000000000000", ++lines_));
        j.field("timestamp", timestamp());
        j.endObject();
        line_ += '\n';
        sink_.write(line_);
        line_.clear();
    }

    // Printable text with escaped line breaks, as command output looks inside a JSON string.
    void writeFiller(std::uint64_t bytes) {
        static const std::string kPiece = [] {
            std::string piece;
            while (piece.size() < (1 << 20)) {
                piece += "src/module/file.cpp:42: warning: unused variable 'count' [-Wunused]\\n";
            }
            return piece;
        }();
        while (bytes > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kPiece.size()));
            if (kPiece[n - 1] != '\\') {
                sink_.write(std::string_view(kPiece).substr(0, n));
            } else {
                // Never cut an escape in two: a space takes the place of its first half.
                sink_.write(std::string_view(kPiece).substr(0, n - 1));
                sink_.write(" ");
            }
            bytes -= n;
        }
    }

    FileSink sink_;
    std::string line_;
    std::int64_t turn_ = 0;
    std::int64_t lines_ = 0;
};

int usage() {
    std::fputs(
        "usage: gen_hostile --out DIR long-lines SIZE[,SIZE...] [--no-final-newline]\n"
        "       gen_hostile --out DIR empty-objects SIZE\n"
        "       gen_hostile --out DIR rereads TURNS [--result-bytes N] [--dump-every K]\n"
        "       gen_hostile --out DIR turns TURNS\n",
        stderr);
    return 2;
}

struct Options {
    std::filesystem::path out;
    std::string kind;
    std::vector<std::uint64_t> sizes;
    bool finalNewline = true;
    std::uint64_t resultBytes = 400;
    std::uint64_t dumpEvery = 0;
};

std::optional<std::vector<std::uint64_t>> parseSizes(std::string_view text) {
    std::vector<std::uint64_t> sizes;
    while (true) {
        const auto comma = text.find(',');
        const auto size = parseCount(text.substr(0, comma));
        if (!size) return std::nullopt;
        sizes.push_back(*size);
        if (comma == std::string_view::npos) return sizes;
        text.remove_prefix(comma + 1);
    }
}

std::optional<Options> parseArgs(int argc, char** argv) {
    Options options;
    std::vector<std::string_view> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--no-final-newline") {
            options.finalNewline = false;
            continue;
        }
        if (!arg.starts_with("--")) {
            positional.push_back(arg);
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        const std::string_view value = argv[++i];
        std::optional<std::uint64_t> count = parseCount(value);
        if (arg == "--out") {
            options.out = value;
        } else if (arg == "--result-bytes" && count) {
            options.resultBytes = *count;
        } else if (arg == "--dump-every" && count) {
            options.dumpEvery = *count;
        } else {
            return std::nullopt;
        }
    }
    if (options.out.empty() || positional.size() != 2) return std::nullopt;
    options.kind = positional[0];
    auto sizes = parseSizes(positional[1]);
    if (!sizes) return std::nullopt;
    options.sizes = *sizes;
    return options;
}

void writeRereads(HostileChat& chat, const Options& options) {
    const std::string readInput = fmt::format("{{\"file_path\":\"{}\"}}", kReadPath);
    chat.prompt("Keep checking src/main.cpp until the build passes.");
    for (std::uint64_t turn = 1; turn <= options.sizes[0]; ++turn) {
        chat.assistant("Read", readInput);
        chat.toolResult(options.resultBytes);
        if (options.dumpEvery > 0 && turn % options.dumpEvery == 0) {
            chat.assistant("Bash", "{\"command\":\"make 2>&1\"}");
            chat.toolResult(kDumpBytes);
        }
    }
    chat.assistant();
}

void writeOrdinaryTurns(HostileChat& chat, std::uint64_t turns) {
    chat.prompt("Let's tidy up the module layout.");
    for (std::uint64_t turn = 1; turn <= turns; ++turn) {
        if (turn % 7 == 0) chat.prompt(fmt::format("Now look at step {} of the plan.", turn));
        if (turn % 3 == 0) {
            chat.assistant("Bash",
                           fmt::format("{{\"command\":\"git diff --stat HEAD~{}\"}}", turn % 50));
        } else {
            chat.assistant(
                "Read",
                fmt::format("{{\"file_path\":\"/home/dev/hostile/src/file_{}.cpp\"}}", turn));
        }
        chat.toolResult(200 + (turn * 7919) % 1800);
    }
    chat.assistant();
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parseArgs(argc, argv);
    if (!options) return usage();
    const bool longLines = options->kind == "long-lines";
    if (!longLines && options->sizes.size() != 1) return usage();
    try {
        const auto root = options->out / "projects";
        const auto folder = root / "-home-dev-hostile";
        std::filesystem::create_directories(folder);
        HostileChat chat(folder / (std::string(kSessionId) + ".jsonl"));
        if (longLines) {
            chat.prompt("Run the full build and show me everything it prints.");
            for (std::size_t i = 0; i < options->sizes.size(); ++i) {
                const bool last = i + 1 == options->sizes.size();
                chat.assistant("Bash", "{\"command\":\"make VERBOSE=1 2>&1\"}");
                chat.toolResult(options->sizes[i], !last || options->finalNewline);
            }
            if (options->finalNewline) chat.assistant();
        } else if (options->kind == "empty-objects") {
            chat.emptyObjects(options->sizes[0]);
        } else if (options->kind == "rereads") {
            writeRereads(chat, *options);
        } else if (options->kind == "turns") {
            writeOrdinaryTurns(chat, options->sizes[0]);
        } else {
            return usage();
        }
        chat.finish();
        fmt::print(stderr, "wrote {} bytes\n", chat.bytes());
        fmt::print("{}\n", root.string());
    } catch (const std::exception& error) {
        fmt::print(stderr, "gen_hostile: {}\n", error.what());
        return 1;
    }
    return 0;
}
