#include "app/shell/identity.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "app/shell/billing_day.h"
#include "app/shell/effective_plan.h"
#include "app/shell/plan.h"
#include "base/text/text.h"

namespace tolvin::shellapp {

std::string systemFullUserName() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) return {};
    if (found->pw_gecos != nullptr) {
        std::string gecos = found->pw_gecos;
        // The comment field may carry office and telephone after commas; the name comes first.
        gecos = gecos.substr(0, gecos.find(','));
        if (!gecos.empty()) return gecos;
    }
    return found->pw_name != nullptr ? found->pw_name : "";
}

namespace IdentityProvider {

Identity current(const UserDefaults& defaults, const std::function<std::string()>& fullUserName,
                 const ClaudeAccountInfo& account, std::string_view timeZoneId) {
    Identity identity;
    const auto billingDay = EffectiveBillingDay::resolve(BillingDayPreference::load(defaults),
                                                         account.subscriptionCreatedAt, timeZoneId);
    identity.billingDay = billingDay.day;
    identity.billingDayInferred = billingDay.inferred;
    const auto override = PlanPreference::load(defaults);
    const bool cash = EffectivePlan::isCashState(override, account);
    // The password database may hold a legacy encoding; the board document is JSON.
    identity.name = text::repairUtf8(fullUserName());
    identity.plan = EffectivePlan::displayText(override, account.organizationRateLimitTier, cash);
    return identity;
}

}  // namespace IdentityProvider

}  // namespace tolvin::shellapp
