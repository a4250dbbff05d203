#pragma once

// List-rate prices in USD per million tokens, keyed by model-name prefix, and the lookup that
// every priced turn of the system goes through.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

struct PricingRate {
    double input = 0;
    double output = 0;
    double cacheRead = 0;
    double write5m = 0;
    double write1h = 0;

    bool operator==(const PricingRate&) const = default;
};

struct PricingMatch {
    std::string prefix;
    PricingRate rate;
};

struct PricingTable {
    std::map<std::string, PricingRate> rates;
    std::string note;

    // The built-in table; each call gives a copy of the one built on first use.
    static PricingTable defaultTable();
    static const PricingTable& builtIn();

    // The row whose key is the longest prefix of `model` (case-sensitive), or nothing.
    std::optional<PricingMatch> match(std::string_view model) const;
    // The row under exactly this key, or nothing.
    const PricingRate* row(const std::string& key) const;

    // Reads a table from a JSON file ({"rates": {prefix: row}, "note": text}); every key of
    // the table and of each row is required. Throws std::runtime_error on a read or decode
    // failure.
    static PricingTable load(const std::string& path);
    // The same JSON form, for writing a table that `load` reads back.
    std::string encode() const;

    bool operator==(const PricingTable&) const = default;
};

struct ResolvedRate {
    PricingRate rate;
    bool isUnknown = false;  // no row matched: priced at the "claude-opus" fall-back row
    bool isFree = false;     // empty or "<synthetic>" model: all zeros
};

ResolvedRate resolveRate(std::string_view model, const PricingTable& table);

// The row counterfactuals are priced at: "claude-sonnet" of the table, else of the built-in one.
const PricingRate& referenceSonnetRow(const PricingTable& table);

}  // namespace tolvin
