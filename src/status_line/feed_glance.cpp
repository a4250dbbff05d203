/*
 * Reads a feed's JSON text into a glance: its generation time, today's avoidable dollars and the
 * refusals. The first two are required, and without either there is no glance. Refusals are
 * optional, so a missing list leaves them empty and an unusable entry is left out alone.
 */
#include "status_line/feed_glance.h"

#include "base/json/json_strict.h"
#include "base/time/iso8601.h"

namespace tolvin::FeedGlance {
namespace {

std::optional<LimitsReached::Refusal> refusalOf(json::element value) {
    json::object refusal;
    std::optional<std::string_view> limit;
    std::optional<std::string_view> refusedAt;
    std::optional<std::string_view> resetsAt;
    // A failed read and an absent value both drop the entry, so a refusal has all three fields or
    // is not listed.
    if (value.get_object().get(refusal) != simdjson::SUCCESS ||
        !json::readString(refusal, "limit", limit) || !limit ||
        !json::readString(refusal, "refused_at", refusedAt) || !refusedAt ||
        !json::readString(refusal, "resets_at", resetsAt) || !resetsAt) {
        return std::nullopt;
    }
    const auto refused = iso8601::parse(*refusedAt);
    const auto resets = iso8601::parse(*resetsAt);
    if (!refused || !resets) return std::nullopt;
    return LimitsReached::Refusal{std::string(*limit), *refused, *resets};
}

std::vector<LimitsReached::Refusal> refusalsOf(json::object feed) {
    std::vector<LimitsReached::Refusal> refusals;
    std::optional<json::object> quota;
    std::optional<simdjson::dom::array> list;
    if (!json::readObject(feed, "quota", quota) || !quota ||
        !json::readArray(*quota, "refusals", list) || !list) {
        return refusals;
    }
    for (json::element value : *list) {
        // One bad entry does not cost the others: of three with the second lacking `resets_at`,
        // the first and third are kept in order.
        if (auto refusal = refusalOf(value)) refusals.push_back(std::move(*refusal));
    }
    return refusals;
}

}  // namespace

std::optional<Glance> read(const std::string& text) {
    simdjson::dom::parser parser = json::makeParser();
    json::object feed;
    // Valid JSON that is not an object, such as a list, also ends here.
    if (parser.parse(text).get_object().get(feed) != simdjson::SUCCESS) return std::nullopt;
    std::optional<std::string_view> generatedAt;
    std::optional<json::object> today;
    std::optional<double> avoidable;
    if (!json::readString(feed, "generated_at", generatedAt) || !generatedAt ||
        !json::readObject(feed, "today", today) || !today ||
        !json::readDouble(*today, "avoidable_usd", avoidable) || !avoidable) {
        return std::nullopt;
    }
    // The string views point into memory the parser owns, so the text is copied before the parser
    // goes out of scope.
    return Glance{std::string(*generatedAt), *avoidable, refusalsOf(feed)};
}

}  // namespace tolvin::FeedGlance
