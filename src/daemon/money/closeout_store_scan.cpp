#include "daemon/money/closeout_store_scan.h"

#include "base/files/outside_document.h"
#include "closeout/store/closeout_store.h"

namespace tolvin::CloseoutStoreScan {

std::vector<CloseoutStoreState> readAll(const std::string& storeBase, const FileSystem& fm) {
    std::vector<CloseoutStoreState> stores;
    const auto names = fm.listDirectory(storeBase);
    if (!names) return stores;
    for (const auto& name : *names) {
        const auto folder = CloseoutStore::directory(name, storeBase);
        if (!folder) continue;
        const std::string path = joinPath(*folder, CloseoutStore::kFileName);
        const std::optional<std::string> text = readOutsideDocument(fm, path);
        if (!text) continue;
        if (auto store = CloseoutStore::decode(*text)) stores.push_back(std::move(*store));
    }
    return stores;
}

}  // namespace tolvin::CloseoutStoreScan
