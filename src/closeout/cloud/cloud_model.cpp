/*
 * Maps each cloud model to the tool's id, a case name, the next larger model and a JSON form. The
 * case name ties both JSON directions together: toJson writes it as the key and cloudModelFromJson
 * finds it again through cloudModelFromCaseName, so changing one makes JSON written earlier
 * unreadable.
 */
#include "closeout/cloud/cloud_model.h"

namespace tolvin {

std::string_view cliModelId(CloudModel model) {
    switch (model) {
        case CloudModel::haiku:
            return "claude-haiku-4-5";
        case CloudModel::sonnet:
            return "claude-sonnet-5";
        case CloudModel::opus:
            return "claude-opus-5";
        case CloudModel::fable:
            return "claude-fable-5";
    }
    return "";
}

std::string_view caseName(CloudModel model) {
    switch (model) {
        case CloudModel::haiku:
            return "haiku";
        case CloudModel::sonnet:
            return "sonnet";
        case CloudModel::opus:
            return "opus";
        case CloudModel::fable:
            return "fable";
    }
    return "";
}

// Matches exactly, letter case included, and only against kAllCloudModels: a model missing from
// that array could be written by toJson but not read back.
std::optional<CloudModel> cloudModelFromCaseName(std::string_view name) {
    for (CloudModel model : kAllCloudModels) {
        if (caseName(model) == name) return model;
    }
    return std::nullopt;
}

std::optional<CloudModel> nextLargerModel(CloudModel model) {
    switch (model) {
        case CloudModel::haiku:
            return CloudModel::sonnet;
        case CloudModel::sonnet:
            return CloudModel::opus;
        case CloudModel::opus:
            return CloudModel::fable;
        case CloudModel::fable:
            return std::nullopt;
    }
    return std::nullopt;
}

json::Json toJson(CloudModel model) {
    json::Json object = json::Json::object();
    object[std::string(caseName(model))] = json::Json::object();
    return object;
}

CloudModel cloudModelFromJson(const json::Json& value) {
    json::expectObject(value, "cloud model");
    std::optional<CloudModel> found;
    int count = 0;
    // Keys that name no model are skipped uncounted: haiku beside an unknown key gives haiku,
    // while haiku beside opus counts 2 and throws, as does an empty object with 0.
    for (const auto& [key, inner] : value.items()) {
        if (auto model = cloudModelFromCaseName(key)) {
            found = model;
            ++count;
        }
    }
    if (count != 1) throw json::DecodeError("Invalid number of keys found, expected one.");
    json::expectObject(value.at(std::string(caseName(*found))), "cloud model case");
    return *found;
}

}  // namespace tolvin
