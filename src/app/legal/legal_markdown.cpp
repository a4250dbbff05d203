/*
 * Feeds Markdown to md4c and collects the text it reports as runs marked with block kind and
 * emphasis. The parser calls five callbacks, which reach one Builder through the user pointer:
 * block callbacks push and pop its stack, span callbacks move its two depth counters, and the text
 * callback appends runs styled from that state. This relies on enter and leave calls coming in
 * pairs, as md4c makes them. The line feed between blocks and the marker of a list item are added
 * at a block's first text, not when the block opens.
 */
#include "app/legal/legal_markdown.h"

#include <md4c.h>

#include <cstdint>
#include <cstdlib>

namespace tolvin::shellapp {
namespace {

struct Block {
    MD_BLOCKTYPE type;
    int id;
    bool ordered = false;      // an ordered list
    unsigned nextOrdinal = 1;  // of a list: the number its next item takes
    unsigned ordinal = 0;      // of a list item
    int headerLevel = 0;       // of a header
};

// Encodes one code point. Zero, surrogates and values past 0x10FFFF become U+FFFD, so the result
// is valid UTF-8 for any input. For example 0xA9 takes two bytes: 0xC0 | 2 = 0xC2, then 0x80 |
// 0x29 = 0xA9.
std::string utf8(std::uint32_t code) {
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// "&amp;", "&#169;", "&#xA9;" and the few names a legal text uses; any other stays as written.
std::string decodeEntity(std::string_view entity) {
    if (entity.size() > 3 && entity[1] == '#') {
        const bool hex = entity[2] == 'x' || entity[2] == 'X';
        // Cuts away the prefix and the closing semicolon: "&#169;" has 6 characters and keeps 3
        // from index 2, "&#xA9;" keeps 2 from index 3.
        const std::string digits(entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)));
        return utf8(
            static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10)));
    }
    struct Named {
        std::string_view name;
        const char* text;
    };
    static constexpr Named kNames[] = {
        {"&amp;", "&"},       {"&lt;", "<"},         {"&gt;", ">"},
        {"&quot;", "\""},     {"&apos;", "'"},       {"&nbsp;", "\u00A0"},
        {"&copy;", "\u00A9"}, {"&mdash;", "\u2014"}, {"&ndash;", "\u2013"}};
    for (const auto& named : kNames) {
        if (named.name == entity) return named.text;
    }
    return std::string(entity);
}

class Builder {
  public:
    std::vector<LegalRun> runs;
    std::vector<Block> blocks;
    int italicDepth = 0;
    int boldDepth = 0;

    void enter(MD_BLOCKTYPE type, void* detail) {
        Block block{type, nextId_++};
        if (type == MD_BLOCK_OL) {
            block.ordered = true;
            block.nextOrdinal = static_cast<const MD_BLOCK_OL_DETAIL*>(detail)->start;
        } else if (type == MD_BLOCK_H) {
            block.headerLevel =
                static_cast<int>(static_cast<const MD_BLOCK_H_DETAIL*>(detail)->level);
        } else if (type == MD_BLOCK_LI) {
            // Searching from the innermost block outwards finds the item's own list, so a nested
            // list doesn't advance the count of the list around it. A list starting at 3 numbers
            // its items 3, 4, 5.
            for (auto list = blocks.rbegin(); list != blocks.rend(); ++list) {
                if (list->type == MD_BLOCK_OL || list->type == MD_BLOCK_UL) {
                    block.ordinal = list->nextOrdinal++;
                    break;
                }
            }
        }
        blocks.push_back(block);
    }
    void leave() {
        if (!blocks.empty()) blocks.pop_back();
    }

    // md4c may deliver one block's text in several pieces, split at spans, entities and breaks.
    // Comparing the innermost block's id with the last one keeps these together and starts a new
    // block when it differs. A block without text leaves no separator or marker behind.
    void text(std::string piece) {
        if (piece.empty()) return;
        // The document block wraps everything; text directly in it counts as one block, 0.
        const int blockId = blocks.size() > 1 ? blocks.back().id : 0;
        if (!lastBlockId_ || *lastBlockId_ != blockId) {
            startBlock();
            lastBlockId_ = blockId;
        }
        runs.push_back({std::move(piece), kind(), italicDepth > 0, boldDepth > 0});
    }

  private:
    void startBlock() {
        // Runs before the block's first text is appended, so empty `runs` means the first block,
        // which gets no line feed in front.
        if (!runs.empty()) runs.push_back({"\n", LegalBlockKind::separator, false, false});
        const Block* outermostItem = nullptr;
        bool anyOrdered = false;
        for (const auto& block : blocks) {
            if (block.type == MD_BLOCK_LI && !outermostItem) outermostItem = &block;
            if (block.type == MD_BLOCK_OL) anyOrdered = true;
        }
        if (!outermostItem) return;
        const std::string prefix =
            anyOrdered
                ? std::to_string(outermostItem->ordinal) + "." + LegalMarkdownRenderer::kEnSpace
                : std::string(LegalMarkdownRenderer::kBullet) + LegalMarkdownRenderer::kEnSpace;
        runs.push_back({prefix, kind(), false, false});
    }

    // Headers are looked for before list items, so a header inside a list item is styled as a
    // header.
    LegalBlockKind kind() const {
        for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
            if (block->type == MD_BLOCK_H) {
                return block->headerLevel == 1 ? LegalBlockKind::title : LegalBlockKind::heading;
            }
        }
        for (const auto& block : blocks) {
            if (block.type == MD_BLOCK_LI) return LegalBlockKind::listItem;
        }
        return LegalBlockKind::body;
    }

    // Ids start at 1 and aren't reused within a parse: 0 stays free for text directly in the
    // document, and two neighbouring paragraphs remain distinct.
    int nextId_ = 1;
    std::optional<int> lastBlockId_;
};

Builder& builderOf(void* user) {
    return *static_cast<Builder*>(user);
}

// Returning 0 tells md4c to go on; any other value from a callback would abort the parse.
int onEnterBlock(MD_BLOCKTYPE type, void* detail, void* user) {
    builderOf(user).enter(type, detail);
    return 0;
}
int onLeaveBlock(MD_BLOCKTYPE, void*, void* user) {
    builderOf(user).leave();
    return 0;
}
// Depths are counted because emphasis can nest: leaving an inner italic span takes the depth from
// 2 to 1, and the text after it stays italic.
int onEnterSpan(MD_SPANTYPE type, void*, void* user) {
    if (type == MD_SPAN_EM) ++builderOf(user).italicDepth;
    if (type == MD_SPAN_STRONG) ++builderOf(user).boldDepth;
    return 0;
}
int onLeaveSpan(MD_SPANTYPE type, void*, void* user) {
    if (type == MD_SPAN_EM) --builderOf(user).italicDepth;
    if (type == MD_SPAN_STRONG) --builderOf(user).boldDepth;
    return 0;
}
int onText(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
    const std::string_view piece(text, size);
    switch (type) {
        case MD_TEXT_NULLCHAR:
            builderOf(user).text("\uFFFD");
            break;
        case MD_TEXT_BR:
            // A hard break stays inside its block, so it becomes a LINE SEPARATOR and not the line
            // feed used between blocks; a soft break is mere source wrapping and becomes a space.
            builderOf(user).text("\u2028");
            break;
        case MD_TEXT_SOFTBR:
            builderOf(user).text(" ");
            break;
        case MD_TEXT_ENTITY:
            builderOf(user).text(decodeEntity(piece));
            break;
        default:
            // Raw HTML, code and plain text alike are shown as the text they are.
            builderOf(user).text(std::string(piece));
            break;
    }
    return 0;
}

}  // namespace

namespace LegalMarkdownRenderer {

std::optional<std::vector<LegalRun>> render(std::string_view markdown) {
    MD_PARSER parser{};
    parser.abi_version = 0;
    // With these extensions on, the parser consumes the pipes and tildes, which would otherwise
    // show up as text.
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH;
    parser.enter_block = onEnterBlock;
    parser.leave_block = onLeaveBlock;
    parser.enter_span = onEnterSpan;
    parser.leave_span = onLeaveSpan;
    parser.text = onText;
    Builder builder;
    // MD_SIZE is 32 bits wide, so the cast below would cut off a longer length.
    if (markdown.size() > UINT32_MAX) return std::nullopt;
    if (md_parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &parser, &builder) != 0) {
        return std::nullopt;
    }
    return std::move(builder.runs);
}

std::string plainText(const std::vector<LegalRun>& runs) {
    std::string text;
    for (const auto& run : runs) text += run.text;
    return text;
}

}  // namespace LegalMarkdownRenderer

}  // namespace tolvin::shellapp
