#pragma once

// The feed's saved-money ledger, summed afresh from every chat's closeout store at each feed
// assembly; it keeps no file, and of each store only the two lists it sums, read again once the
// store changed. The stores are only read: a damaged or oversized one is left out and left in
// place.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_system.h"
#include "closeout/grading/cost_record.h"
#include "closeout/store/cloud_dispatch_record.h"
#include "feed/feed.h"

namespace tolvin::SavedLedgerProducer {

struct StoreLedgerData {
    std::vector<CloudDispatchRecord> dispatchRecords;  // in store order
    std::vector<CostRecord> costRecords;               // in store order; empty when absent
    bool operator==(const StoreLedgerData&) const = default;
};

// One entry per readable store under the base, in the order the base lists them.
std::vector<StoreLedgerData> allStores(const std::string& storeBase, const FileSystem& fm);

// Nothing unless the current calendar month (in `timeZoneId`) has at least one saving.
std::optional<FeedLedger> produce(const std::string& storeBase, double nowUnixSeconds,
                                  const FileSystem& fm, std::string_view timeZoneId);

}  // namespace tolvin::SavedLedgerProducer
