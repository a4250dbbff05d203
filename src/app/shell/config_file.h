#pragma once

// "config.json" at the top of the application folder: the plan text and the billing day,
// which the engine's billing month reads. "receipt.json" beside it: the first scan's receipt,
// which the statement window shows. ConfigWriter (config_writer.h) writes both.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/claude_account.h"
#include "base/files/file_system.h"
#include "base/json/json_doc.h"
#include "base/places/user_defaults.h"

namespace tolvin::shellapp {

struct TolvinConfig {
    std::optional<std::string> plan;  // the plan text, as shown to the user
    std::optional<std::int64_t> billing_day;

    bool operator==(const TolvinConfig&) const = default;
};

namespace ConfigKeys {
inline constexpr const char* kBillingDay = "billing_day";
inline constexpr const char* kPlan = "plan";
}  // namespace ConfigKeys

namespace ConfigFile {
// Both keys always, null for a missing value, sorted, pretty-printed, no schema tag.
std::string encode(const TolvinConfig& config);
// Each key may be absent or null. Throws json::DecodeError.
TolvinConfig decode(const std::string& text);
// "config.json" in the application folder or `baseDirectory`.
std::string path(const std::optional<std::string>& baseDirectory = {});
// The plan text and the billing day (override, else inferred) of the identity rules.
TolvinConfig current(const UserDefaults& defaults, const ClaudeAccountInfo& account,
                     std::string_view timeZoneId);
}  // namespace ConfigFile

namespace ReceiptFile {
// "receipt.json" in the application folder.
std::string defaultPath();
}  // namespace ReceiptFile

}  // namespace tolvin::shellapp
