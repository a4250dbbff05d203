#include "cli/receipt_file.h"

#include "base/app_paths.h"
#include "base/atomic_file.h"

namespace tolvin::ReceiptFile {

std::string defaultPath() {
    return AppPaths::applicationFolder() + "/receipt.json";
}

void write(const Receipt& receipt, const std::string& path) {
    writeFileAtomically(path, encodeReceipt(receipt, true) + "\n", 0600);
}

}  // namespace tolvin::ReceiptFile
