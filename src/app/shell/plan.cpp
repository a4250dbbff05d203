/*
 * Converts plans to their stored text and back, and keeps the two overrides in the user defaults.
 * Reading a plan compares the text with the raw value of each entry in kAllPlans. The billing day
 * passes one range check both on load and on save.
 */
#include "app/shell/plan.h"

namespace tolvin::shellapp {
namespace {

bool isDayOfMonth(std::int64_t day) {
    return day >= 1 && day <= 31;
}

}  // namespace

// These strings are what PlanPreference stores, so changing one makes settings saved under the old
// text read as no plan.
std::string_view rawValue(Plan plan) {
    switch (plan) {
        case Plan::pro:
            return "pro";
        case Plan::max5x:
            return "max 5x";
        case Plan::max20x:
            return "max 20x";
        case Plan::apiKey:
            return "api key";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

std::optional<Plan> planFromRawValue(std::string_view text) {
    for (Plan plan : kAllPlans) {
        if (rawValue(plan) == text) return plan;
    }
    return std::nullopt;
}

std::string planText(Plan plan) {
    std::string text(rawValue(plan));
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

namespace PlanPreference {

std::optional<Plan> load(const UserDefaults& defaults) {
    const auto stored = defaults.string(kKey);
    if (!stored) return std::nullopt;
    return planFromRawValue(*stored);
}

void save(std::optional<Plan> plan, const UserDefaults& defaults) {
    if (!plan) {
        defaults.remove(kKey);
        return;
    }
    defaults.set(kKey, std::string(rawValue(*plan)));
}

}  // namespace PlanPreference

namespace BillingDayPreference {

std::optional<int> load(const UserDefaults& defaults) {
    const auto stored = defaults.integer(kKey);
    // The range is tested on the 64-bit value before narrowing: 4294967297 is refused here, where
    // a cast made first could turn it into 1.
    if (!stored || !isDayOfMonth(*stored)) return std::nullopt;
    return static_cast<int>(*stored);
}

void save(std::optional<int> day, const UserDefaults& defaults) {
    if (!day || !isDayOfMonth(*day)) {
        defaults.remove(kKey);
        return;
    }
    defaults.set(kKey, *day);
}

}  // namespace BillingDayPreference

}  // namespace tolvin::shellapp
