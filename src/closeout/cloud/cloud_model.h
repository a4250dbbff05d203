#pragma once

// The cloud models a closeout can run on, with the model id the claude tool is given.

#include <array>
#include <optional>
#include <string_view>

#include "base/json/json_doc.h"

namespace tolvin {

enum class CloudModel { haiku, sonnet, opus, fable };

inline constexpr std::array<CloudModel, 4> kAllCloudModels = {CloudModel::haiku, CloudModel::sonnet,
                                                              CloudModel::opus, CloudModel::fable};

// "claude-haiku-4-5", "claude-sonnet-5", "claude-opus-5", "claude-fable-5".
std::string_view cliModelId(CloudModel model);
// "haiku", "sonnet", "opus", "fable".
std::string_view caseName(CloudModel model);
std::optional<CloudModel> cloudModelFromCaseName(std::string_view name);

// The next larger model (haiku, sonnet, opus, fable in that order); fable has none.
std::optional<CloudModel> nextLargerModel(CloudModel model);

// JSON form: an object whose only key is the case name, holding an empty object. Decoding
// looks only at keys that are case names and needs exactly one; its value must be an object,
// whose contents are ignored. Throws json::DecodeError.
json::Json toJson(CloudModel model);
CloudModel cloudModelFromJson(const json::Json& value);

}  // namespace tolvin
