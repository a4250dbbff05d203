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

}  // namespace

std::optional<std::string> of(const CloudDispatchRecord& record) {
    if (!record.dispatchFailed) return std::nullopt;
    // The tool's own verdict comes first: a request it could not serve ("Not logged in ·
    // Please run /login") ends with an envelope whose result says so.
    if (record.rawStdout) {
        const auto envelope = CloudRunner::decodeEnvelope(*record.rawStdout);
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
