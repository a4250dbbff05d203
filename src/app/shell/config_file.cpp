#include "app/shell/config_file.h"

#include "app/shell/billing_day.h"
#include "app/shell/effective_plan.h"
#include "app/shell/paths.h"
#include "app/shell/plan.h"
#include "daemon/windows/billing_month.h"

namespace tolvin::shellapp {
namespace ConfigFile {

std::string encode(const TolvinConfig& config) {
    json::Json document = json::Json::object();
    document[ConfigKeys::kBillingDay] =
        config.billing_day ? json::Json(*config.billing_day) : json::Json(nullptr);
    document[ConfigKeys::kPlan] = config.plan ? json::Json(*config.plan) : json::Json(nullptr);
    return json::encode(document, true);
}

TolvinConfig decode(const std::string& text) {
    const json::Json document = json::parse(text);
    json::expectObject(document, "config");
    return {json::optionalString(document, ConfigKeys::kPlan),
            json::optionalInt(document, ConfigKeys::kBillingDay)};
}

std::string path(const std::optional<std::string>& baseDirectory) {
    // The engine's billing month reads the file where its own reader looks for it.
    if (!baseDirectory) return ::tolvin::TolvinConfig::defaultPath();
    return joinPath(*baseDirectory, ::tolvin::TolvinConfig::kFileName);
}

TolvinConfig current(const UserDefaults& defaults, const ClaudeAccountInfo& account,
                     std::string_view timeZoneId) {
    const auto override = PlanPreference::load(defaults);
    auto day = BillingDayPreference::load(defaults);
    if (!day) day = InferredBillingDay::dayOfMonth(account.subscriptionCreatedAt, timeZoneId);
    const bool cash = EffectivePlan::isCashState(override, account);
    TolvinConfig config;
    config.plan = EffectivePlan::displayText(override, account.organizationRateLimitTier, cash);
    if (day) config.billing_day = *day;
    return config;
}

}  // namespace ConfigFile

namespace ReceiptFile {

std::string defaultPath() {
    return joinPath(Paths::applicationSupportDirectory(), Paths::kReceiptFile);
}

}  // namespace ReceiptFile

}  // namespace tolvin::shellapp
