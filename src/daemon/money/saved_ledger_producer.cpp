#include "daemon/money/saved_ledger_producer.h"

#include "base/files/file_version_cache.h"
#include "base/files/outside_document.h"
#include "closeout/store/closeout_store.h"
#include "daemon/money/saved_ledger_math.h"

namespace tolvin::SavedLedgerProducer {
namespace {

// Far more chats than anyone finishes from the desk; past it a store is only read again.
constexpr std::size_t kKeptStores = 4096;

// The two lists the ledger takes from one store file; nothing when it cannot be read, is
// oversized or does not decode.
std::optional<StoreLedgerData> readStore(const std::string& path, const FileSystem& fm) {
    const std::optional<std::string> text = readOutsideDocument(fm, path);
    if (!text) return std::nullopt;
    auto store = CloseoutStore::decode(*text);
    if (!store) return std::nullopt;
    return StoreLedgerData{std::move(store->dispatchRecords),
                           std::move(store->costRecords).value_or(std::vector<CostRecord>{})};
}

// Every feed assembly, about once a second, asks for every store; each version of a store is
// read and decoded once.
FileVersionCache<std::optional<StoreLedgerData>>& storeCache() {
    static FileVersionCache<std::optional<StoreLedgerData>> cache(kKeptStores);
    return cache;
}

}  // namespace

std::vector<StoreLedgerData> allStores(const std::string& storeBase, const FileSystem& fm) {
    std::vector<StoreLedgerData> stores;
    const auto names = fm.listDirectory(storeBase);
    if (!names) return stores;
    for (const auto& name : *names) {
        // Names that are not chat folders (the pace file, the lock folder) yield nothing.
        const auto folder = CloseoutStore::directory(name, storeBase);
        if (!folder) continue;
        const std::string path = joinPath(*folder, CloseoutStore::kFileName);
        auto store = storeCache().get(path, path, [&] { return readStore(path, fm); });
        if (store) stores.push_back(std::move(*store));
    }
    return stores;
}

std::optional<FeedLedger> produce(const std::string& storeBase, double nowUnixSeconds,
                                  const FileSystem& fm, std::string_view timeZoneId) {
    std::vector<SavedLedgerMath::Event> events;
    for (const auto& store : allStores(storeBase, fm)) {
        const auto storeEvents = SavedLedgerMath::events(store.dispatchRecords, store.costRecords);
        events.insert(events.end(), storeEvents.begin(), storeEvents.end());
    }
    const auto sums = SavedLedgerMath::aggregate(events, nowUnixSeconds, timeZoneId);
    if (!sums) return std::nullopt;
    return FeedLedger{sums->monthSavedUsd, sums->monthEventCount, sums->lifetimeSavedUsd};
}

}  // namespace tolvin::SavedLedgerProducer
