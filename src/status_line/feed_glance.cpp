#include "status_line/feed_glance.h"

#include "base/json/json_strict.h"

namespace tolvin::FeedGlance {

std::optional<Glance> read(const std::string& text) {
    simdjson::dom::parser parser = json::makeParser();
    json::object feed;
    if (parser.parse(text).get_object().get(feed) != simdjson::SUCCESS) return std::nullopt;
    std::optional<std::string_view> generatedAt;
    std::optional<json::object> today;
    std::optional<double> avoidable;
    if (!json::readString(feed, "generated_at", generatedAt) || !generatedAt ||
        !json::readObject(feed, "today", today) || !today ||
        !json::readDouble(*today, "avoidable_usd", avoidable) || !avoidable) {
        return std::nullopt;
    }
    return Glance{std::string(*generatedAt), *avoidable};
}

}  // namespace tolvin::FeedGlance
