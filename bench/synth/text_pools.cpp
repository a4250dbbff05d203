#include "synth/text_pools.h"

#include <fmt/format.h>

#include <array>
#include <iterator>

namespace tolvin::bench {
namespace {

constexpr std::size_t kProseBytes = 4 << 20;
constexpr std::size_t kCodeBytes = 4 << 20;
constexpr std::size_t kBase64Chars = 8 << 20;

constexpr std::array<const char*, 96> kWords = {
    "the",      "a",         "to",       "of",         "and",     "in",      "is",       "it",
    "that",     "for",       "with",     "on",         "this",    "we",      "should",   "function",
    "test",     "build",     "error",    "value",      "file",    "config",  "server",   "request",
    "response", "handler",   "update",   "check",      "parser",  "module",  "import",   "export",
    "cache",    "token",     "session",  "query",      "render",  "layout",  "button",   "state",
    "reducer",  "hook",      "effect",   "promise",    "async",   "await",   "struct",   "class",
    "method",   "pointer",   "buffer",   "stream",     "socket",  "thread",  "mutex",    "queue",
    "schema",   "migration", "table",    "index",      "column",  "router",  "endpoint", "payload",
    "header",   "cookie",    "deploy",   "docker",     "kernel",  "logger",  "metric",   "retry",
    "timeout",  "fallback",  "refactor", "rename",     "failing", "passing", "flaky",    "coverage",
    "lint",     "format",    "warning",  "deprecated", "version", "branch",  "commit",   "merge",
    "rebase",   "diff",      "patch",    "review",     "approve", "ship",    "rollback", "hotfix",
};

// Valid UTF-8 of two, three and four bytes, so slices and escapes meet multi-byte text.
constexpr std::array<const char*, 10> kNonAscii = {
    "café", "naïve", "→", "✓", "日本語", "Ünïcödé", "🚀", "Größe", "ñandú", "—",
};

void appendProse(std::string& out, Rng& rng) {
    while (out.size() < kProseBytes) {
        const auto words = rng.between(4, 22);
        for (std::int64_t i = 0; i < words; ++i) {
            if (i > 0) out += ' ';
            const auto r = rng.below(100);
            if (r < 3) {
                out += kNonAscii[rng.below(kNonAscii.size())];
            } else if (r < 6) {
                fmt::format_to(std::back_inserter(out), "`{}_{}()`",
                               kWords[rng.below(kWords.size())], kWords[rng.below(kWords.size())]);
            } else if (r < 8) {
                fmt::format_to(std::back_inserter(out), "\"{}\"", kWords[rng.below(kWords.size())]);
            } else if (r < 10) {
                fmt::format_to(std::back_inserter(out), "{}", rng.below(100000));
            } else {
                out += kWords[rng.below(kWords.size())];
            }
        }
        const auto end = rng.below(10);
        out += end < 6 ? ". " : (end < 8 ? ".\n" : (end < 9 ? ":\n- " : ".\n\n"));
    }
}

void appendCode(std::string& out, Rng& rng) {
    auto w = [&] { return kWords[rng.below(kWords.size())]; };
    while (out.size() < kCodeBytes) {
        const std::string indent(static_cast<std::size_t>(rng.below(4)) * 4, ' ');
        switch (rng.below(12)) {
            case 0:
                fmt::format_to(std::back_inserter(out), "{}const {}_{} = {}(\"{}\", {});\n", indent,
                               w(), rng.below(100), w(), w(), rng.below(1000));
                break;
            case 1:
                fmt::format_to(std::back_inserter(out), "{}if ({} > {}) {{\n", indent, w(),
                               rng.below(64));
                break;
            case 2:
                fmt::format_to(std::back_inserter(out), "{}}}\n", indent);
                break;
            case 3:
                fmt::format_to(std::back_inserter(out), "{}// TODO: {} the {} before {}\n", indent,
                               w(), w(), w());
                break;
            case 4:
                fmt::format_to(std::back_inserter(out), "{}return {}.{}({});\n", indent, w(), w(),
                               w());
                break;
            case 5:
                fmt::format_to(std::back_inserter(out), "\tprintf(\"%s\\n\", \"{} {}\");\n", w(),
                               w());
                break;
            case 6:
                fmt::format_to(std::back_inserter(out), "import {{ {} }} from './{}/{}';\n", w(),
                               w(), w());
                break;
            case 7:
                fmt::format_to(std::back_inserter(out), "{}path = 'C:\\\\Users\\\\dev\\\\{}.txt'\n",
                               indent, w());
                break;
            case 8:
                fmt::format_to(std::back_inserter(out), "{}# {} → {} ({})\n", indent, w(), w(),
                               kNonAscii[rng.below(kNonAscii.size())]);
                break;
            case 9:
                fmt::format_to(std::back_inserter(out), "{}def {}_{}(self, {}={}):\n", indent, w(),
                               w(), w(), rng.below(10));
                break;
            case 10:
                out += "\n";
                break;
            default:
                fmt::format_to(std::back_inserter(out),
                               "{}{}.{} = {{ \"{}\": {}, \"{}\": [{}, {}] }};\n", indent, w(), w(),
                               w(), rng.below(999), w(), rng.below(9), rng.below(9));
                break;
        }
    }
}

}  // namespace

TextPools::TextPools(Rng& rng) {
    for (const char* word : kWords) words_.emplace_back(word);
    prose_.reserve(kProseBytes + 256);
    appendProse(prose_, rng);
    code_.reserve(kCodeBytes + 256);
    appendCode(code_, rng);
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    base64_.resize(kBase64Chars);
    for (auto& c : base64_) c = kAlphabet[rng.below(64)];
}

std::string_view TextPools::slice(const std::string& pool, Rng& rng, std::size_t bytes) {
    if (bytes >= pool.size()) bytes = pool.size() - 8;
    auto isContinuation = [&](std::size_t i) {
        return i < pool.size() && (static_cast<unsigned char>(pool[i]) & 0xC0) == 0x80;
    };
    std::size_t start = static_cast<std::size_t>(rng.below(pool.size() - bytes));
    while (isContinuation(start)) ++start;
    std::size_t end = start + bytes;
    if (end > pool.size()) end = pool.size();
    while (isContinuation(end)) ++end;
    return std::string_view(pool).substr(start, end - start);
}

std::string_view TextPools::base64(Rng& rng, std::size_t chars) const {
    chars &= ~std::size_t{3};
    if (chars > base64_.size()) chars = base64_.size();
    const std::size_t start = static_cast<std::size_t>(rng.below(base64_.size() - chars + 1));
    return std::string_view(base64_).substr(start, chars);
}

}  // namespace tolvin::bench
