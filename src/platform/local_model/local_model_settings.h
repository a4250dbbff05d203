#pragma once

// Where the user's local model server is and how long a request may take, from the
// environment (which wins, so one run can point elsewhere) and the standard user defaults.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/places/user_defaults.h"

namespace tolvin {

struct LocalModelSettings {
    static constexpr const char* kUrlKey = "tolvin.local_model_url";
    static constexpr const char* kModelNameKey = "tolvin.local_model_name";
    static constexpr const char* kTimeoutKey = "tolvin.local_model_timeout_seconds";
    static constexpr const char* kUrlVariable = "TOLVIN_LOCAL_MODEL_URL";
    static constexpr const char* kModelNameVariable = "TOLVIN_LOCAL_MODEL_NAME";
    static constexpr const char* kTimeoutVariable = "TOLVIN_LOCAL_MODEL_TIMEOUT_SECONDS";

    std::optional<std::string> url;        // nothing: look on the usual ports
    std::optional<std::string> modelName;  // nothing: the first local model the server lists
    std::optional<std::chrono::seconds> requestTimeout;
    // Settings that were given but could not be used, one line each.
    std::vector<std::string> problems;

    // An empty value counts as not set. A time limit must be a whole number of seconds above 0.
    struct Environment {
        const char* url = nullptr;
        const char* modelName = nullptr;
        const char* timeoutSeconds = nullptr;
    };
    static LocalModelSettings resolve(const Environment& environment, const UserDefaults& defaults);
    // This process's environment and its user's standard defaults.
    static LocalModelSettings current();

    bool operator==(const LocalModelSettings&) const = default;
};

}  // namespace tolvin
