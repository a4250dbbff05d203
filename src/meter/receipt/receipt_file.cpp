#include "meter/receipt/receipt_file.h"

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

}  // namespace tolvin::ReceiptFile
