#pragma once

// The price the desk offers before a cloud finish: the mean of what earlier finishes of the
// pinned model's tier cost on this machine, read afresh from every chat's closeout store on
// each call. With nothing priced yet, a haiku finish is offered at a fixed prior and the other
// tiers at no price. Each estimate says where its number came from.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "base/files/file_system.h"
#include "closeout/cloud/closeout_zember.h"
#include "closeout/cloud/cloud_model.h"

namespace tolvin::CloseoutOfferEstimate {

// The mean cost in USD of one haiku finish, used only while no haiku finish has been priced.
inline constexpr double haikuMeanUSDOfRecord = 0.18;

// The price is the mean of `n` (at least 1) priced cost records.
struct Measured {
    std::int64_t n = 0;
    bool operator==(const Measured&) const = default;
};
// The price is haikuMeanUSDOfRecord.
struct CorpusPrior {
    bool operator==(const CorpusPrior&) const = default;
};
using EstimateProvenance = std::variant<Measured, CorpusPrior>;

struct ProvenancedEstimate {
    double usd = 0;  // a whole number of cents, never negative
    EstimateProvenance provenance;
    bool operator==(const ProvenancedEstimate&) const = default;
};

struct MeasuredMean {
    double mean = 0;
    std::int64_t n = 0;
    bool operator==(const MeasuredMean&) const = default;
};

// The price for the pin (haiku without one) at the given share of a whole finish; nothing for
// appleIntelligenceOnly, or for a tier other than haiku that has no priced finish yet.
std::optional<ProvenancedEstimate> estimate(std::optional<CloseoutZember::CloudPin> pin,
                                            const std::string& storeBase, double remainderShare,
                                            const FileSystem& fm);

// The mean USD of the priced cost records whose tier text equals `tier` exactly.
std::optional<MeasuredMean> measuredMeanUSD(const std::string& tier, const std::string& storeBase,
                                            const FileSystem& fm);
std::optional<MeasuredMean> measuredMeanUSD(CloudModel model, const std::string& storeBase,
                                            const FileSystem& fm);

// The share of a transcript not yet consumed on this machine, 0 to 1.
double remainderShare(std::int64_t transcriptByteSize, std::int64_t tailOffset);

// The price rule: the share (clamped to 0 to 1, NaN as 0) of the mean (never below 0), cut
// down to whole cents.
double estimateUSD(double corpusHaikuMeanUSD, double remainderShare);
// The same with a table of means by model; nothing for appleIntelligenceOnly or a model the
// table lacks (haiku without a pin).
std::optional<double> estimateUSD(std::optional<CloseoutZember::CloudPin> pin,
                                  const std::map<CloudModel, double>& measuredMeanUSD,
                                  double remainderShare);

}  // namespace tolvin::CloseoutOfferEstimate
