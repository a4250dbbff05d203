#include "platform/local_model/local_model_settings.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace tolvin {
namespace {

std::optional<std::string> nonEmpty(const char* value) {
    if (value == nullptr || value[0] == '\0') return std::nullopt;
    return std::string(value);
}

std::optional<std::string> nonEmpty(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

// Local models are slow, but a day is past any request's use.
constexpr std::int64_t kMaxTimeoutSeconds = 24 * 60 * 60;

std::optional<std::chrono::seconds> usableTimeout(std::int64_t seconds) {
    if (seconds <= 0 || seconds > kMaxTimeoutSeconds) return std::nullopt;
    return std::chrono::seconds(seconds);
}

}  // namespace

LocalModelSettings LocalModelSettings::resolve(const Environment& environment,
                                               const UserDefaults& defaults) {
    LocalModelSettings settings;
    if (std::string problem = defaults.problem(); !problem.empty()) {
        settings.problems.push_back(std::move(problem));
    }
    settings.url = nonEmpty(environment.url);
    if (!settings.url) settings.url = nonEmpty(defaults.string(kUrlKey));
    settings.modelName = nonEmpty(environment.modelName);
    if (!settings.modelName) settings.modelName = nonEmpty(defaults.string(kModelNameKey));

    if (const std::optional<std::string> text = nonEmpty(environment.timeoutSeconds)) {
        std::int64_t seconds = 0;
        const auto [end, error] =
            std::from_chars(text->data(), text->data() + text->size(), seconds);
        if (error == std::errc() && end == text->data() + text->size()) {
            settings.requestTimeout = usableTimeout(seconds);
        }
        if (!settings.requestTimeout) {
            settings.problems.push_back(std::string(kTimeoutVariable) + " \"" + *text +
                                        "\" is not a number of seconds from 1 to 86400; ignored");
        }
    } else if (const std::optional<std::int64_t> seconds = defaults.integer(kTimeoutKey)) {
        settings.requestTimeout = usableTimeout(*seconds);
        if (!settings.requestTimeout) {
            settings.problems.push_back(std::string(kTimeoutKey) +
                                        " is not a number of seconds from 1 to 86400; ignored");
        }
    }
    return settings;
}

LocalModelSettings LocalModelSettings::current() {
    return resolve(
        {std::getenv(kUrlVariable), std::getenv(kModelNameVariable), std::getenv(kTimeoutVariable)},
        UserDefaults::standard());
}

}  // namespace tolvin
