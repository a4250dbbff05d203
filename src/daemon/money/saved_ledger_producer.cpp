#include "daemon/money/saved_ledger_producer.h"

#include "daemon/money/closeout_store_scan.h"
#include "daemon/money/saved_ledger_math.h"

namespace tolvin::SavedLedgerProducer {

std::vector<StoreLedgerData> allStores(const std::string& storeBase, const FileSystem& fm) {
    std::vector<StoreLedgerData> stores;
    for (auto& store : CloseoutStoreScan::readAll(storeBase, fm)) {
        stores.push_back(
            StoreLedgerData{std::move(store.dispatchRecords),
                            std::move(store.costRecords).value_or(std::vector<CostRecord>{})});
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
