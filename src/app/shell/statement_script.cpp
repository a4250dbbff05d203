#include "app/shell/statement_script.h"

#include "base/json/json_doc.h"
#include "base/text/text.h"

namespace tolvin::shellapp::StatementScript {

std::optional<std::string> renderCall(std::string_view receiptFileBytes) {
    if (!text::isValidUtf8(receiptFileBytes)) return std::nullopt;
    json::Json receipt;
    try {
        receipt = json::parse(std::string(receiptFileBytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!receipt.is_object()) return std::nullopt;
    // ASCII only: no line or paragraph separator, no byte the script parser could take for
    // anything but the object's text.
    const std::string object = receipt.dump(-1, ' ', true);
    return "window.renderReceipt && window.renderReceipt(" + object + ");";
}

std::string problemCall(const std::optional<std::string>& problem) {
    const json::Json text = problem ? json::Json(text::repairUtf8(*problem)) : json::Json();
    return "window.renderProblem && window.renderProblem(" + text.dump(-1, ' ', true) + ");";
}

}  // namespace tolvin::shellapp::StatementScript
