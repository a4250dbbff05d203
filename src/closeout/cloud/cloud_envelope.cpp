// Reading the claude tool's JSON output envelope. Only the keys named here are read; the
// rest of the envelope is the tool's own business.

#include "closeout/cloud/cloud_runner.h"

namespace tolvin {
namespace {

// A string stands as itself; any other value as its compact JSON text.
std::string textForm(const json::Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

std::vector<std::string> stringsOrNone(const json::Json& object) {
    auto found = object.find("errors");
    if (found == object.end() || !found->is_array()) return {};
    std::vector<std::string> errors;
    for (const json::Json& element : *found) {
        if (!element.is_string()) return {};
        errors.push_back(element.get<std::string>());
    }
    return errors;
}

}  // namespace

std::optional<CloudRunner::DecodedEnvelope> CloudRunner::decodeEnvelope(
    const std::string& standardOutput) {
    json::Json root;
    try {
        root = json::parse(standardOutput);
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
    if (!root.is_object()) return std::nullopt;

    auto isError = root.find("is_error");
    auto sessionId = root.find("session_id");
    if (isError == root.end() || !isError->is_boolean()) return std::nullopt;
    if (sessionId == root.end() || !sessionId->is_string()) return std::nullopt;

    DecodedEnvelope envelope;
    envelope.isError = isError->get<bool>();
    envelope.sessionId = sessionId->get<std::string>();

    auto denials = root.find("permission_denials");
    if (denials == root.end()) {
        envelope.permissionDenials.array = json::Json::array();
    } else if (denials->is_array()) {
        envelope.permissionDenials.array = *denials;
    } else {
        envelope.permissionDenials.hostileRaw = textForm(*denials);  // null included: fail closed
    }

    if (auto output = root.find("structured_output"); output != root.end()) {
        envelope.structuredOutput = *output;
    }
    if (auto result = root.find("result"); result != root.end() && result->is_string()) {
        envelope.resultText = result->get<std::string>();
    }
    envelope.errors = stringsOrNone(root);
    return envelope;
}

}  // namespace tolvin
