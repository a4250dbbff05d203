// The claude tool's command line for a closeout run, and the schema its structured output
// must follow.

#include "closeout/cloud/cloud_runner.h"
#include "closeout/grading/grading_keys.h"

namespace tolvin {
namespace {

json::Json stringProperty() {
    return json::Json{{"type", "string"}};
}

json::Json buildSchema() {
    namespace doc = closeout_keys::document;
    namespace update = closeout_keys::doc_update;
    json::Json updateItem = {
        {"type", "object"},
        {"properties",
         {{update::kPath, stringProperty()},
          {update::kRationale, stringProperty()},
          {update::kPatch, stringProperty()}}},
        {"required", json::Json::array({update::kPath, update::kRationale, update::kPatch})}};
    return json::Json{{"type", "object"},
                      {"properties",
                       {{doc::kHandoff, stringProperty()},
                        {doc::kDocUpdates, {{"type", "array"}, {"items", updateItem}}}}},
                      {"required", json::Json::array({doc::kHandoff, doc::kDocUpdates})}};
}

}  // namespace

const std::set<std::string, std::less<>>& CloudRunner::forbiddenResumeFlags() {
    static const std::set<std::string, std::less<>> flags = {
        "-c", "--continue", "-r", "--resume", "--fork-session", "--teleport", "--from-pr"};
    return flags;
}

const std::string& CloudRunner::modelFacingJSONSchema() {
    // Compact, keys sorted (the default object of the JSON library keeps them so).
    static const std::string schema = json::encode(buildSchema(), false);
    return schema;
}

std::vector<std::string> CloudRunner::buildArguments(CloudModel model,
                                                     const std::string& transcriptDirectory) {
    return {"-p",
            "--model",
            std::string(cliModelId(model)),
            "--output-format",
            "json",
            "--json-schema",
            modelFacingJSONSchema(),
            "--tools",
            "Read,Grep,Glob",
            "--add-dir",
            transcriptDirectory};
}

std::optional<std::string> CloudRunner::firstForbiddenArgument(
    const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (forbiddenResumeFlags().contains(argument)) return argument;
    }
    return std::nullopt;
}

}  // namespace tolvin
