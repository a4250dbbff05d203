#include "meter/pricing/pricing.h"

#include "base/json/json_doc.h"
#include "base/files/whole_file.h"

#include <optional>
#include <stdexcept>

namespace tolvin {
namespace {

constexpr const char* kOpusKey = "claude-opus";
constexpr const char* kSonnetKey = "claude-sonnet";
constexpr const char* kSyntheticModel = "<synthetic>";

PricingTable buildDefaultTable() {
    PricingTable table;
    table.rates = {
        {"claude-fable", {10, 50, 1, 12.5, 20}},
        {"claude-opus", {5, 25, 0.5, 6.25, 10}},
        {"claude-sonnet", {3, 15, 0.3, 3.75, 6}},
        {"claude-sonnet-5", {2, 10, 0.2, 2.5, 4}},
        {"claude-haiku", {1, 5, 0.1, 1.25, 2}},
    };
    table.note =
        "priced at Anthropic API list rates; for subscription users this is the list-rate value "
        "consumed, not cash paid; pricing table v2, 2026-08-17, adds sonnet-5 row";
    return table;
}

PricingRate decodeRate(const json::Json& row) {
    json::expectObject(row, "rate");
    return PricingRate{json::requireDouble(row, "input"), json::requireDouble(row, "output"),
                       json::requireDouble(row, "cacheRead"), json::requireDouble(row, "write5m"),
                       json::requireDouble(row, "write1h")};
}

}  // namespace

const PricingTable& PricingTable::builtIn() {
    static const PricingTable table = buildDefaultTable();  // thread-safe one-time construction
    return table;
}

PricingTable PricingTable::defaultTable() { return builtIn(); }

std::optional<PricingMatch> PricingTable::match(std::string_view model) const {
    const std::pair<const std::string, PricingRate>* best = nullptr;
    for (const auto& entry : rates) {
        if (!model.starts_with(entry.first)) continue;
        if (best == nullptr || entry.first.size() > best->first.size()) best = &entry;
    }
    if (best == nullptr) return std::nullopt;
    return PricingMatch{best->first, best->second};
}

const PricingRate* PricingTable::row(const std::string& key) const {
    auto it = rates.find(key);
    return it == rates.end() ? nullptr : &it->second;
}

std::string PricingTable::encode() const {
    json::Json rows = json::Json::object();
    for (const auto& [key, rate] : rates) {
        rows[key] = {{"input", rate.input},
                     {"output", rate.output},
                     {"cacheRead", rate.cacheRead},
                     {"write5m", rate.write5m},
                     {"write1h", rate.write1h}};
    }
    return json::encode({{"rates", rows}, {"note", note}}, true);
}

PricingTable PricingTable::load(const std::string& path) {
    // Opened close-on-exec, so a child started meanwhile does not inherit it.
    std::optional<std::string> bytes = readWholeFile(path);
    if (!bytes) throw std::runtime_error("cannot read " + path);
    json::Json document = json::parse(*bytes);
    json::expectObject(document, "pricing table");
    PricingTable table;
    for (const auto& [key, row] : json::requireObject(document, "rates").items()) {
        table.rates[key] = decodeRate(row);
    }
    table.note = json::requireString(document, "note");
    return table;
}

ResolvedRate resolveRate(std::string_view model, const PricingTable& table) {
    if (model.empty() || model == kSyntheticModel) return {PricingRate{}, false, true};
    if (auto found = table.match(model)) return {found->rate, false, false};
    if (const PricingRate* opus = table.row(kOpusKey)) return {*opus, true, false};
    return {*PricingTable::builtIn().row(kOpusKey), true, false};
}

const PricingRate& referenceSonnetRow(const PricingTable& table) {
    if (const PricingRate* sonnet = table.row(kSonnetKey)) return *sonnet;
    return *PricingTable::builtIn().row(kSonnetKey);
}

}  // namespace tolvin
