#pragma once

// A closeout handoff: the handoff text with its four sections, the documentation updates the
// model proposes, and (for on-device bakes) the run's cost and two quality counters.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json_doc.h"
#include "closeout/grading/cost_record.h"

namespace tolvin {

// A proposal only; nothing in the system applies it.
struct DocUpdate {
    std::string path;  // repository-relative path of the file the update would touch
    std::string rationale;
    std::string patch;
    bool operator==(const DocUpdate&) const = default;
};

// What a model returns for a closeout (the shape the cloud run's JSON schema describes).
struct ModelFacingOutput {
    std::string handoff;
    std::vector<DocUpdate> doc_updates;
    bool operator==(const ModelFacingOutput&) const = default;

    // Throws json::DecodeError when the bytes are not such an object.
    static ModelFacingOutput decode(const std::string& jsonBytes);
};

struct CloseoutDocument {
    std::string handoff;
    std::vector<DocUpdate> doc_updates;
    std::optional<CostRecord> cost;
    std::optional<std::int64_t> degradation_count;
    std::optional<std::int64_t> map_failure_count;

    bool operator==(const CloseoutDocument&) const = default;

    static constexpr std::array<std::string_view, 4> requiredSections = {"STATE", "DECISIONS",
                                                                         "NEXT", "FILES TOUCHED"};

    // The four sections under their "## " headings, each text trimmed of blank space at both
    // ends and otherwise inserted unchanged.
    static std::string renderHandoff(std::string_view state, std::string_view decisions,
                                     std::string_view next, std::string_view filesTouched);

    // The body of the section headed "## <name>", or nothing when no such heading line exists.
    // The heading is the first line equal to it once spaces and tabs are trimmed; the body runs
    // to the next line beginning with "## " (untrimmed) and is trimmed of blank space, so a
    // present section may have an empty body.
    static std::optional<std::string> section(std::string_view name, std::string_view handoff);

    static CloseoutDocument assemble(const ModelFacingOutput& modelOutput,
                                     std::optional<CostRecord> cost,
                                     std::optional<std::int64_t> degradation_count,
                                     std::optional<std::int64_t> map_failure_count);

    // Sorted keys; optional fields only when present. Throws json::EncodeError when a number
    // has no JSON form.
    std::string encodedJSON(bool pretty) const;
    // Throws json::DecodeError.
    static CloseoutDocument decode(const std::string& jsonBytes);
};

json::Json toJson(const DocUpdate& update);
DocUpdate docUpdateFromJson(const json::Json& object);
json::Json toJson(const ModelFacingOutput& output);
ModelFacingOutput modelFacingOutputFromJson(const json::Json& object);
json::Json toJson(const CloseoutDocument& document);
CloseoutDocument closeoutDocumentFromJson(const json::Json& object);

}  // namespace tolvin
