#pragma once

// What the statement window hands its page: the receipt file read as strict JSON and written
// again as ASCII-only JSON inside the page's render call, so the page receives the receipt
// object and never the file's own bytes as script; and, beside it, why the figures leave part
// of the projects out, as the desk says it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvin::shellapp::StatementScript {

// A receipt is kilobytes; a file larger than this is not read at all.
inline constexpr std::int64_t kMaxReceiptBytes = std::int64_t{64} << 20;

// "window.renderReceipt && window.renderReceipt(<object>);" for a file holding one JSON
// object in UTF-8; nothing for anything else.
std::optional<std::string> renderCall(std::string_view receiptFileBytes);

// "window.renderProblem && window.renderProblem(<text or null>);": why the figures leave part
// of the projects out, one line the page shows above them, or null when nothing is left out.
// The text goes in as an ASCII-only JSON string.
std::string problemCall(const std::optional<std::string>& problem);

}  // namespace tolvin::shellapp::StatementScript
