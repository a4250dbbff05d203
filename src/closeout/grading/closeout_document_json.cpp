/*
 * Converts documents, model output and documentation updates to and from JSON. Encoding builds a
 * whole JSON tree through the toJson overloads and then turns it into text; decoding parses the
 * bytes and hands the tree to the matching FromJson function. Documents and model output share the
 * two update helpers, so their update lists have the same form. The cost is left to the cost
 * record's own conversions.
 */
#include "closeout/grading/closeout_document.h"
#include "closeout/grading/grading_keys.h"

namespace tolvin {
namespace {

namespace doc_keys = closeout_keys::document;
namespace update_keys = closeout_keys::doc_update;

json::Json updatesToJson(const std::vector<DocUpdate>& updates) {
    // Starting from an array makes a document without updates carry an empty list instead of
    // lacking the key, which decoding requires.
    json::Json array = json::Json::array();
    for (const DocUpdate& update : updates) array.push_back(toJson(update));
    return array;
}

// Takes the object that holds the list, not the list itself. One malformed element makes the whole
// decode fail, as its exception is not caught here.
std::vector<DocUpdate> updatesFromJson(const json::Json& object) {
    std::vector<DocUpdate> updates;
    for (const json::Json& element : json::requireArray(object, doc_keys::kDocUpdates)) {
        updates.push_back(docUpdateFromJson(element));
    }
    return updates;
}

}  // namespace

json::Json toJson(const DocUpdate& update) {
    json::Json object = json::Json::object();
    object[update_keys::kPath] = update.path;
    object[update_keys::kRationale] = update.rationale;
    object[update_keys::kPatch] = update.patch;
    return object;
}

DocUpdate docUpdateFromJson(const json::Json& object) {
    json::expectObject(object, doc_keys::kDocUpdates);
    // The three strings are matched by position, so their order must follow the fields of
    // DocUpdate; a swap would compile.
    return DocUpdate{json::requireString(object, update_keys::kPath),
                     json::requireString(object, update_keys::kRationale),
                     json::requireString(object, update_keys::kPatch)};
}

json::Json toJson(const ModelFacingOutput& output) {
    json::Json object = json::Json::object();
    object[doc_keys::kHandoff] = output.handoff;
    object[doc_keys::kDocUpdates] = updatesToJson(output.doc_updates);
    return object;
}

ModelFacingOutput modelFacingOutputFromJson(const json::Json& object) {
    json::expectObject(object, "model output");
    return ModelFacingOutput{json::requireString(object, doc_keys::kHandoff),
                             updatesFromJson(object)};
}

json::Json toJson(const CloseoutDocument& document) {
    json::Json object = json::Json::object();
    object[doc_keys::kHandoff] = document.handoff;
    object[doc_keys::kDocUpdates] = updatesToJson(document.doc_updates);
    if (document.cost) object[doc_keys::kCost] = toJson(*document.cost);
    // Tests presence, not value: a count of 0 is written, and only an unset count leaves its key
    // out.
    if (document.degradation_count) {
        object[doc_keys::kDegradationCount] = *document.degradation_count;
    }
    if (document.map_failure_count) {
        object[doc_keys::kMapFailureCount] = *document.map_failure_count;
    }
    return object;
}

CloseoutDocument closeoutDocumentFromJson(const json::Json& object) {
    json::expectObject(object, "closeout document");
    CloseoutDocument document{json::requireString(object, doc_keys::kHandoff),
                              updatesFromJson(object), std::nullopt,
                              json::optionalInt(object, doc_keys::kDegradationCount),
                              json::optionalInt(object, doc_keys::kMapFailureCount)};
    // Cost starts out unset and is filled only when the key is there. A cost that is present but
    // malformed fails the whole document instead of being dropped.
    if (const json::Json* cost = json::optionalObject(object, doc_keys::kCost)) {
        document.cost = costRecordFromJson(*cost);
    }
    return document;
}

std::string CloseoutDocument::encodedJSON(bool pretty) const {
    return json::encode(toJson(*this), pretty);
}

CloseoutDocument CloseoutDocument::decode(const std::string& jsonBytes) {
    // Two stages can throw: parsing, when the bytes are not JSON, and conversion, when the JSON
    // has the wrong shape.
    return closeoutDocumentFromJson(json::parse(jsonBytes));
}

ModelFacingOutput ModelFacingOutput::decode(const std::string& jsonBytes) {
    return modelFacingOutputFromJson(json::parse(jsonBytes));
}

}  // namespace tolvin
