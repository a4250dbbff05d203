#include "daemon/transcripts/injected_text.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "base/text/text.h"

namespace tolvin::InjectedText {
namespace {

struct Block {
    std::string_view opens;
    std::string_view closes;
};

constexpr std::array kBlocks{
    Block{"<system-reminder>", "</system-reminder>"},
    Block{"<command-name>", "</command-name>"},
    Block{"<command-message>", "</command-message>"},
    Block{"<command-args>", "</command-args>"},
    Block{"<local-command-stdout>", "</local-command-stdout>"},
    Block{"<local-command-stderr>", "</local-command-stderr>"},
    // The caveat is a line of its own, written before the lines of a local command.
    Block{"Caveat: The messages below were generated", "\n"},
};

}  // namespace

std::string ownWords(std::string_view text) {
    // Where each block's opening text is next found at or after `from`; every search moves
    // forward only, so a text full of blocks is still read a few times at most.
    std::array<std::size_t, kBlocks.size()> next{};
    for (std::size_t i = 0; i < kBlocks.size(); ++i) next[i] = text.find(kBlocks[i].opens);
    std::string own;
    std::size_t from = 0;
    while (true) {
        std::size_t first = 0;
        for (std::size_t i = 1; i < kBlocks.size(); ++i) {
            if (next[i] < next[first]) first = i;
        }
        const std::size_t start = next[first];
        if (start == std::string_view::npos) break;
        const Block& block = kBlocks[first];
        const std::size_t closes = text.find(block.closes, start + block.opens.size());
        const std::size_t end =
            closes == std::string_view::npos ? text.size() : closes + block.closes.size();
        own.append(text.substr(from, start - from)).append(" ");
        from = end;
        for (std::size_t i = 0; i < kBlocks.size(); ++i) {
            if (next[i] < from) next[i] = text.find(kBlocks[i].opens, from);
        }
    }
    own.append(text.substr(std::min(from, text.size())));
    return std::string(text::trimWhitespaceAndNewlines(own));
}

}  // namespace tolvin::InjectedText
