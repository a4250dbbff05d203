#include "status_line/status_line_input.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/json/json_doc.h"

namespace tolvin::StatusLineInput {
namespace {

using PlanUsageRecorder::WindowReading;

std::optional<double> percentOf(const json::Json& window) {
    const auto it = window.find("used_percentage");
    if (it == window.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    // Claude Code caps the percent at 100 but lets a negative fraction of the API through;
    // a share of a limit is never below nothing.
    return std::clamp(value, 0.0, 100.0);
}

std::optional<WindowReading> windowOf(const json::Json& limits, const char* key) {
    const auto it = limits.find(key);
    if (it == limits.end() || !it->is_object()) return std::nullopt;
    const auto percent = percentOf(*it);
    if (!percent) return std::nullopt;
    WindowReading reading{*percent, std::nullopt};
    try {
        reading.resetsAt = json::optionalInt(*it, "resets_at");
    } catch (const json::DecodeError&) {
        // A reset that is not a whole number of seconds is read as unknown; the percent stands.
    }
    return reading;
}

std::optional<std::string> stringOf(const json::Json& document, const char* key) {
    const auto it = document.find(key);
    if (it == document.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The UTF-16 unit of a "\uXXXX" escape at `at`; nothing when there is none.
std::optional<unsigned> escapedUnitAt(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit;
}

bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Claude Code's JSON writer can pass a lone UTF-16 surrogate on as an escape ("\ud800", from
// text cut in the middle of a pair), which a strict reader refuses with the whole input. Each
// lone one becomes U+FFFD, as the tool's own reader takes it; every other byte stays.
std::string withLoneSurrogatesReplaced(std::string_view text) {
    constexpr std::string_view kReplacement = "\\ufffd";
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] != '\\') {
            out += text[at++];
            continue;
        }
        const auto unit = escapedUnitAt(text, at);
        if (!unit) {  // another escape: its two characters, judged by the parser
            out.append(text.substr(at, 2));
            at += 2;
            continue;
        }
        if (isHighSurrogate(*unit)) {
            const auto next = escapedUnitAt(text, at + 6);
            if (next && isLowSurrogate(*next)) {
                out.append(text.substr(at, 12));
                at += 12;
                continue;
            }
        }
        if (isHighSurrogate(*unit) || isLowSurrogate(*unit)) {
            out += kReplacement;
        } else {
            out.append(text.substr(at, 6));
        }
        at += 6;
    }
    return out;
}

}  // namespace

std::optional<PlanUsageRecorder::Observation> decode(std::string_view text) {
    auto input = read(text);
    if (!input) return std::nullopt;
    return input->observation;
}

std::optional<Input> read(std::string_view text) {
    if (text.size() > kMaxInputBytes) return std::nullopt;
    json::Json document;
    try {
        document = json::parse(withLoneSurrogatesReplaced(text));
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
    if (!document.is_object()) return std::nullopt;
    Input input;
    input.sessionId = stringOf(document, "session_id");
    input.transcriptPath = stringOf(document, "transcript_path");
    const auto limits = document.find("rate_limits");
    if (limits == document.end() || !limits->is_object()) return input;
    input.observation.fiveHour = windowOf(*limits, "five_hour");
    input.observation.sevenDay = windowOf(*limits, "seven_day");
    return input;
}

}  // namespace tolvin::StatusLineInput
