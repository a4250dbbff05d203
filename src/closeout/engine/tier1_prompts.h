#pragma once

// What a runner sends to the on-device model: the three prompts and the two guided-generation
// schemas, as data, so every runner asks the same questions in the same words.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin::Tier1Prompts {

std::string summarizeChunk(std::string_view chunk);

// "Summary 1: ...", "Summary 2: ..." under the instruction, one per line.
std::string combineBatch(const std::vector<std::string>& items);

std::string generateHandoff(std::string_view combinedSummary);

// One property of a guided-generation type: no guides, no type description.
struct SchemaProperty {
    enum class Type { text, docUpdateList };
    std::string_view name;
    Type type;
    std::string_view description;
};

inline constexpr std::string_view kHandoffTypeName = "CloseoutGeneratedHandoff";
inline constexpr std::string_view kDocUpdateTypeName = "CloseoutGeneratedDocUpdate";

// In order: state, decisions, next, filesTouched, docUpdates (a list of the update type).
std::span<const SchemaProperty> handoffSchema();
// In order: path, rationale, patch.
std::span<const SchemaProperty> docUpdateSchema();

}  // namespace tolvin::Tier1Prompts
