#pragma once

// The vendor's subscription plans and the two overrides the user can set from the status
// menu: the plan ("tolvin.plan", a plan's raw value) and the billing day ("tolvin.billing_day",
// an integer 1 to 31), both in the standard user defaults.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/places/user_defaults.h"

namespace tolvin::shellapp {

enum class Plan { pro, max5x, max20x, apiKey };

// In the order the plan menu lists them.
inline constexpr std::array<Plan, 4> kAllPlans{Plan::pro, Plan::max5x, Plan::max20x, Plan::apiKey};

// "pro", "max 5x", "max 20x", "api key".
std::string_view rawValue(Plan plan);
// Exact, case-sensitive: any other text gives nothing.
std::optional<Plan> planFromRawValue(std::string_view text);
// The raw value upper-cased: PRO, MAX 5X, MAX 20X, API KEY.
std::string planText(Plan plan);

namespace PlanPreference {
inline constexpr const char* kKey = "tolvin.plan";
std::optional<Plan> load(const UserDefaults& defaults);
// Nothing removes the key. Throws what UserDefaults throws.
void save(std::optional<Plan> plan, const UserDefaults& defaults);
}  // namespace PlanPreference

namespace BillingDayPreference {
inline constexpr const char* kKey = "tolvin.billing_day";
// The stored integer when it lies in 1 to 31; nothing otherwise.
std::optional<int> load(const UserDefaults& defaults);
// A day in 1 to 31 is stored; nothing or any other value removes the key.
void save(std::optional<int> day, const UserDefaults& defaults);
}  // namespace BillingDayPreference

}  // namespace tolvin::shellapp
