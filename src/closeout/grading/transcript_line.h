#pragma once

// The closeout's own model of a Claude Code transcript line: only the line's type and
// timestamp and its message's model and content, with content blocks reduced to the keys the
// closeout reads. Every field is optional; a missing key and a null both leave it absent.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

struct ToolResultTextBlock {
    std::optional<std::string> text;  // absent for elements such as images
    bool operator==(const ToolResultTextBlock&) const = default;
};

// A tool result's body: a string, an array of objects with optional "text", or anything else.
struct ToolResultContent {
    enum class Kind { text, blocks, other };
    Kind kind = Kind::other;
    std::string text;                         // kind == text
    std::vector<ToolResultTextBlock> blocks;  // kind == blocks

    // The string, the present texts of the blocks joined with "\n", or "" for anything else.
    std::string plainText() const;
    bool operator==(const ToolResultContent&) const = default;
};

struct ToolInput {
    std::optional<std::string> file_path;
    bool operator==(const ToolInput&) const = default;
};

struct TranscriptContentBlock {
    std::optional<std::string> type;
    std::optional<std::string> text;
    std::optional<std::string> name;
    std::optional<ToolInput> input;
    std::optional<ToolResultContent> content;
    std::optional<std::string> id;
    std::optional<std::string> tool_use_id;
    std::optional<bool> is_error;
    bool operator==(const TranscriptContentBlock&) const = default;
};

// A message body: a plain string or a list of blocks.
struct TranscriptContent {
    enum class Kind { text, blocks };
    Kind kind = Kind::text;
    std::string text;                            // kind == text
    std::vector<TranscriptContentBlock> blocks;  // kind == blocks

    // The string, or the text of every block that has one, in order, joined with "\n".
    std::string plainText() const;
    // Blocks of type "tool_use" / "tool_result", in order; none for plain-string content.
    std::vector<const TranscriptContentBlock*> toolUseBlocks() const;
    std::vector<const TranscriptContentBlock*> toolResultBlocks() const;
    bool operator==(const TranscriptContent&) const = default;
};

struct TranscriptMessage {
    std::optional<std::string> model;
    std::optional<TranscriptContent> content;
    bool operator==(const TranscriptMessage&) const = default;
};

struct TranscriptLine {
    std::optional<std::string> type;
    std::optional<std::string> timestamp;
    std::optional<TranscriptMessage> message;
    bool operator==(const TranscriptLine&) const = default;
};

// Decodes one JSON text strictly: it must be an object, and a listed key holding a value of
// another type (at any depth) fails the whole line, as does a message "content" that is neither
// a string nor an array of blocks. A block's own "content" never fails. Not thread-safe: one
// decoder per caller.
class TranscriptLineDecoder {
  public:
    TranscriptLineDecoder();
    ~TranscriptLineDecoder();
    TranscriptLineDecoder(const TranscriptLineDecoder&) = delete;
    TranscriptLineDecoder& operator=(const TranscriptLineDecoder&) = delete;

    std::optional<TranscriptLine> decode(std::string_view utf8Json);

  private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
};

}  // namespace tolvin
