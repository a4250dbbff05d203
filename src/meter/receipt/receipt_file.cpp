#include "meter/receipt/receipt_file.h"

#include <exception>

#include "base/files/whole_file.h"
#include "base/json/json_doc.h"
#include "base/places/app_paths.h"

namespace tolvin::ReceiptFile {

std::string defaultPath() {
    return joinPath(AppPaths::applicationFolder(), AppPaths::kReceiptFile);
}

std::string encode(const Receipt& receipt) {
    return encodeReceipt(receipt, true) + "\n";
}

void write(const Receipt& receipt, const std::string& path, const FileSystem& fs) {
    fs.writeFileAtomically(path, encode(receipt), 0600);
}

bool countsChats(const std::string& path) {
    const BoundedRead read = readWholeFileUpTo(path, kMaxOutsideDocumentBytes);
    if (!read.bytes) return false;
    try {
        return receiptFromJson(json::parse(*read.bytes)).totals.sessions > 0;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace tolvin::ReceiptFile
