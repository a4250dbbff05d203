#include "daemon/money/closeout_offer_estimate.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "daemon/money/closeout_store_scan.h"

namespace tolvin::CloseoutOfferEstimate {
namespace {

// Every chat's cost records, in the order the base lists its stores.
std::vector<CostRecord> allCostRecords(const std::string& storeBase, const FileSystem& fm) {
    std::vector<CostRecord> records;
    for (const auto& store : CloseoutStoreScan::readAll(storeBase, fm)) {
        if (!store.costRecords) continue;
        records.insert(records.end(), store.costRecords->begin(), store.costRecords->end());
    }
    return records;
}

std::optional<std::string> tierOf(std::optional<CloseoutZember::CloudPin> pin) {
    const auto model = CloseoutZember::firstModel(pin);
    if (!model) return std::nullopt;
    return std::string(caseName(*model));
}

}  // namespace

std::optional<MeasuredMean> measuredMeanUSD(const std::string& tier, const std::string& storeBase,
                                            const FileSystem& fm) {
    double sum = 0;
    std::int64_t n = 0;
    for (const auto& record : allCostRecords(storeBase, fm)) {
        if (record.tier != tier || !record.usd) continue;
        sum += *record.usd;
        ++n;
    }
    if (n == 0) return std::nullopt;
    return MeasuredMean{sum / static_cast<double>(n), n};
}

std::optional<MeasuredMean> measuredMeanUSD(CloudModel model, const std::string& storeBase,
                                            const FileSystem& fm) {
    return measuredMeanUSD(std::string(caseName(model)), storeBase, fm);
}

double remainderShare(std::int64_t transcriptByteSize, std::int64_t tailOffset) {
    if (transcriptByteSize < 1) return 0;
    const std::int64_t consumed = std::clamp<std::int64_t>(tailOffset, 0, transcriptByteSize);
    return static_cast<double>(transcriptByteSize - consumed) /
           static_cast<double>(transcriptByteSize);
}

double estimateUSD(double corpusHaikuMeanUSD, double remainderShare) {
    const double share = std::isnan(remainderShare) ? 0.0 : std::clamp(remainderShare, 0.0, 1.0);
    // NaN or a negative mean prices nothing.
    const double mean = corpusHaikuMeanUSD > 0 ? corpusHaikuMeanUSD : 0.0;
    // The tiny nudge keeps a last cent that decimal has and double loses (0.29 × 100 is
    // 28.999999999999996).
    const double price = std::floor(share * mean * 100 + 0.000000001) / 100;
    return std::isfinite(price) && price > 0 ? price : 0.0;
}

std::optional<double> estimateUSD(std::optional<CloseoutZember::CloudPin> pin,
                                  const std::map<CloudModel, double>& measuredMeanUSD,
                                  double remainderShare) {
    const auto model = CloseoutZember::firstModel(pin);
    if (!model) return std::nullopt;
    const auto mean = measuredMeanUSD.find(*model);
    if (mean == measuredMeanUSD.end()) return std::nullopt;
    return estimateUSD(mean->second, remainderShare);
}

std::optional<ProvenancedEstimate> estimate(std::optional<CloseoutZember::CloudPin> pin,
                                            const std::string& storeBase, double remainderShare,
                                            const FileSystem& fm) {
    const auto tier = tierOf(pin);
    if (!tier) return std::nullopt;
    if (const auto measured = measuredMeanUSD(*tier, storeBase, fm)) {
        return ProvenancedEstimate{estimateUSD(measured->mean, remainderShare),
                                   Measured{measured->n}};
    }
    if (*tier == caseName(CloudModel::haiku)) {
        return ProvenancedEstimate{estimateUSD(haikuMeanUSDOfRecord, remainderShare),
                                   CorpusPrior{}};
    }
    return std::nullopt;
}

}  // namespace tolvin::CloseoutOfferEstimate
