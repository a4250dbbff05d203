#include "closeout/cloud/cloud_failure_cause.h"

#include "base/text/plain_line.h"
#include "closeout/cloud/cloud_runner.h"

namespace tolvin::CloudFailureCause {
namespace {

std::optional<std::string> plain(std::string_view text) {
    std::string line = text::firstPlainLine(text);
    if (line.empty()) return std::nullopt;
    return text::shortened(line, kMaxCharacters);
}

// What the tool was kept from doing: "Read denied: /path/x.jsonl". The first denial of a list,
// its tool and the first of the usual target fields of its input.
std::optional<std::string> denial(const CloudRunner::PermissionDenialsShape& denials) {
    if (denials.isHostile()) return plain(denials.hostileRaw);
    if (!denials.array->is_array() || denials.array->empty()) return std::nullopt;
    const json::Json& first = denials.array->front();
    if (!first.is_object()) return plain(first.dump());
    std::string tool = "a tool";
    if (const auto name = first.find("tool_name"); name != first.end() && name->is_string()) {
        tool = name->get<std::string>();
    }
    std::string line = tool + " denied";
    if (const auto input = first.find("tool_input"); input != first.end() && input->is_object()) {
        for (const char* key : {"file_path", "path", "command", "pattern", "url"}) {
            const auto target = input->find(key);
            if (target == input->end() || !target->is_string()) continue;
            line += ": " + target->get<std::string>();
            break;
        }
    }
    return plain(line);
}

}  // namespace

std::optional<std::string> of(const CloudDispatchRecord& record) {
    if (!record.dispatchFailed) return std::nullopt;
    // The tool's own verdict comes first: a request it could not serve ("Not logged in ·
    // Please run /login") ends with an envelope whose result says so. A denied permission is
    // told by the denial itself: the result then holds whatever the model answered.
    if (record.rawStdout) {
        const auto envelope = CloudRunner::decodeEnvelope(*record.rawStdout);
        if (envelope) {
            if (auto cause = denial(envelope->permissionDenials)) return cause;
        }
        if (envelope && envelope->resultText) {
            if (auto cause = plain(*envelope->resultText)) return cause;
        }
    }
    if (record.rawStderr) {
        if (auto cause = plain(*record.rawStderr)) return cause;
    }
    // Output that is not an envelope at all is still what the tool said.
    if (record.rawStdout) {
        const auto envelope = CloudRunner::decodeEnvelope(*record.rawStdout);
        if (!envelope) return plain(*record.rawStdout);
    }
    return std::nullopt;
}

std::string withCause(std::string line, const std::optional<std::string>& cause) {
    if (!cause) return line;
    return line + ". " + *cause;
}

}  // namespace tolvin::CloudFailureCause
