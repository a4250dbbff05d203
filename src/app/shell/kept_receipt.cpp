#include "app/shell/kept_receipt.h"

#include <exception>

#include "base/files/whole_file.h"
#include "base/json/json_doc.h"

namespace tolvin::shellapp::KeptReceipt {

std::optional<ReceiptTotals> totals(const std::string& path) {
    const BoundedRead read = readWholeFileUpTo(path, kMaxOutsideDocumentBytes);
    if (!read.bytes) return std::nullopt;
    try {
        return receiptFromJson(json::parse(*read.bytes)).totals;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tolvin::shellapp::KeptReceipt
