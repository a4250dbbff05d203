#include "daemon/transcripts/injected_text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "base/text/text.h"

namespace tolvin::InjectedText {
namespace {

struct Block {
    std::string_view opens;
    std::string_view closes;
};

constexpr Block kCommandName{"<command-name>", "</command-name>"};
constexpr Block kCommandArgs{"<command-args>", "</command-args>"};
constexpr std::array kTagBlocks{
    Block{"<system-reminder>", "</system-reminder>"},
    kCommandName,
    Block{"<command-message>", "</command-message>"},
    kCommandArgs,
    Block{"<local-command-stdout>", "</local-command-stdout>"},
    Block{"<local-command-stderr>", "</local-command-stderr>"},
};
// The caveat is a line of its own, written before the lines of a local command.
constexpr Block kCaveat{"Caveat: The messages below were generated", "\n"};

// Half-open byte ranges of the text.
using Span = std::pair<std::size_t, std::size_t>;

std::vector<std::size_t> everyPlace(std::string_view text, std::string_view what) {
    std::vector<std::size_t> places;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + what.size())) {
        places.push_back(at);
    }
    return places;
}

// Each closing tag closes the nearest opening tag before it that is still open, so a block that
// quotes a block of its own kind ends at its own closing tag. Returns the openings left open.
std::vector<std::size_t> pairTags(std::string_view text, const Block& block,
                                  std::vector<Span>& spans) {
    const auto opens = everyPlace(text, block.opens);
    const auto closes = everyPlace(text, block.closes);
    std::vector<std::size_t> open;
    std::size_t nextOpen = 0;
    for (const std::size_t close : closes) {
        while (nextOpen < opens.size() && opens[nextOpen] < close)
            open.push_back(opens[nextOpen++]);
        if (open.empty()) continue;  // a stray closing tag is the user's text
        spans.emplace_back(open.back(), close + block.closes.size());
        open.pop_back();
    }
    open.insert(open.end(), opens.begin() + static_cast<std::ptrdiff_t>(nextOpen), opens.end());
    return open;
}

void caveatLines(std::string_view text, std::vector<Span>& spans) {
    for (const std::size_t at : everyPlace(text, kCaveat.opens)) {
        const std::size_t end = text.find(kCaveat.closes, at);
        spans.emplace_back(at, end == std::string_view::npos ? text.size() : end + 1);
    }
}

// Overlapping and nested spans made one, in order.
std::vector<Span> merged(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end());
    std::vector<Span> out;
    for (const Span& span : spans) {
        if (!out.empty() && span.first <= out.back().second) {
            out.back().second = std::max(out.back().second, span.second);
        } else {
            out.push_back(span);
        }
    }
    return out;
}

bool onlyWhitespace(std::string_view text) {
    return text::trimWhitespaceAndNewlines(text).empty();
}

// Where the user's words would begin: after the blocks and white space at the start.
std::size_t startOfOwnWords(std::string_view text, const std::vector<Span>& spans) {
    std::size_t from = 0;
    for (const Span& span : spans) {
        if (!onlyWhitespace(text.substr(from, span.first - from))) break;
        from = span.second;
    }
    const std::string_view rest = text.substr(from);
    const std::string_view trimmed = text::trimWhitespaceAndNewlines(rest);
    return trimmed.empty() ? std::string_view::npos
                           : from + static_cast<std::size_t>(trimmed.data() - rest.data());
}

// The text between the first opening tag of `block` and the closing tag after it, trimmed.
std::string_view firstBlockText(std::string_view text, const Block& block) {
    const std::size_t open = text.find(block.opens);
    if (open == std::string_view::npos) return {};
    const std::size_t from = open + block.opens.size();
    const std::size_t close = text.find(block.closes, from);
    if (close == std::string_view::npos) return {};
    return text::trimWhitespaceAndNewlines(text.substr(from, close - from));
}

}  // namespace

std::string commandLine(std::string_view text) {
    const std::string_view name = firstBlockText(text, kCommandName);
    if (name.empty()) return {};
    const std::string_view args = firstBlockText(text, kCommandArgs);
    std::string line(name);
    if (!args.empty()) line.append(" ").append(args);
    return line;
}

std::string ownWords(std::string_view text) {
    std::vector<Span> spans;
    std::vector<std::size_t> leftOpen;
    for (const Block& block : kTagBlocks) {
        const auto open = pairTags(text, block, spans);
        leftOpen.insert(leftOpen.end(), open.begin(), open.end());
    }
    caveatLines(text, spans);
    spans = merged(std::move(spans));
    // An opening tag left open runs to the end only where nothing of the user's stands before
    // it, as in a block cut short; anywhere else it is what the user typed.
    const std::size_t start = startOfOwnWords(text, spans);
    if (std::find(leftOpen.begin(), leftOpen.end(), start) != leftOpen.end()) {
        spans.emplace_back(start, text.size());
        spans = merged(std::move(spans));
    }
    std::string own;
    std::size_t from = 0;
    for (const Span& span : spans) {
        own.append(text.substr(from, span.first - from)).append(" ");
        from = span.second;
    }
    own.append(text.substr(from));
    return std::string(text::trimWhitespaceAndNewlines(own));
}

AsTyped asTyped(std::string_view text) {
    std::string own = ownWords(text);
    if (!own.empty()) return {std::move(own), true};
    return {commandLine(text), false};
}

}  // namespace tolvin::InjectedText
