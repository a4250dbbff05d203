#include "app/menubar/status_menu.h"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "app/shell/billing_day.h"
#include "app/shell/effective_plan.h"
#include "base/time/iso8601.h"
#include "base/text/text.h"

namespace tolvin::shellapp {

namespace SetupTaxMenuFormat {

std::string compactTokens(std::int64_t tokens) {
    char text[48];
    const double n = static_cast<double>(tokens);
    if (tokens < 1000) return std::to_string(tokens);
    if (tokens < 1000000) {
        return std::to_string(static_cast<std::int64_t>(std::round(n / 1000))) + "K";
    }
    if (tokens < 1000000000) {
        std::snprintf(text, sizeof text, "%.1fM", n / 1e6);
        return text;
    }
    std::snprintf(text, sizeof text, "%.1fB", n / 1e9);
    return text;
}

std::optional<std::string> shortDay(std::string_view iso, std::string_view timeZoneId) {
    const auto instant = iso8601::parse(iso);
    if (!instant) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString("MMM d"), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) return std::nullopt;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(timeZoneId.data(), timeZoneId.size()))));
    // An identifier the system does not know reads as UTC.
    if (*zone == icu::TimeZone::getUnknown()) zone.reset(icu::TimeZone::createTimeZone("UTC"));
    format.setTimeZone(*zone);
    icu::UnicodeString formatted;
    format.format(*instant * 1000.0, formatted);
    std::string out;
    formatted.toUTF8String(out);
    return text::toLowerFull(out);
}

std::string line(const FeedSetupTax& tax, std::string_view timeZoneId) {
    const std::string head = "setup tax: ~" + compactTokens(tax.setupTokens) + " tokens";
    if (!tax.jump) return head + " before your first word";
    const std::string rose = " (rose " + compactTokens(tax.jump->deltaTokens);
    if (const auto day = shortDay(tax.measuredAt, timeZoneId))
        return head + rose + " on " + *day + ")";
    return head + rose + ")";
}

}  // namespace SetupTaxMenuFormat

namespace StatusMenu {
namespace {

Item action(std::string title, Action act) {
    Item item;
    item.title = std::move(title);
    item.action = act;
    return item;
}

Item separator() {
    Item item;
    item.separator = true;
    return item;
}

Item checkItem(std::string title, Action act, bool checked) {
    Item item = action(std::move(title), act);
    item.checkable = true;
    item.checked = checked;
    return item;
}

Item planItem(const Inputs& in) {
    Item item;
    item.title = planTitle(in);
    item.key = "plan";
    item.submenu.push_back(checkItem("derived", Action::selectDerivedPlan, !in.storedPlan));
    item.submenu.push_back(separator());
    for (Plan plan : kAllPlans) {
        Item choice =
            checkItem(std::string(rawValue(plan)), Action::selectPlan, in.storedPlan == plan);
        choice.plan = plan;
        item.submenu.push_back(std::move(choice));
    }
    return item;
}

Item billingDayItem(const Inputs& in) {
    Item item;
    item.title = billingDayTitle(in);
    item.key = "billing day";
    item.submenu.push_back(checkItem("unset", Action::clearBillingDay, !in.storedBillingDay));
    item.submenu.push_back(separator());
    for (int day = 1; day <= 31; ++day) {
        Item choice =
            checkItem(std::to_string(day), Action::selectBillingDay, in.storedBillingDay == day);
        choice.day = day;
        item.submenu.push_back(std::move(choice));
    }
    return item;
}

Item launchAtLoginItem(const Inputs& in) {
    Item item = checkItem("launch at login", Action::toggleLaunchAtLogin,
                          !in.launchAtLoginUnavailable && in.launchAtLoginEnabled);
    if (in.launchAtLoginUnavailable) {
        item.enabled = false;
        item.toolTip = kLaunchAtLoginUnavailableTip;
    }
    return item;
}

}  // namespace

std::string planTitle(const Inputs& in) {
    const bool cash = EffectivePlan::isCashState(in.storedPlan, in.account);
    const auto text =
        EffectivePlan::displayText(in.storedPlan, in.account.organizationRateLimitTier, cash);
    if (!text) return "plan";
    return "plan: " + text::toLowerFull(*text) + (in.storedPlan ? "" : " (inferred)");
}

std::string billingDayTitle(const Inputs& in) {
    const auto billing = EffectiveBillingDay::resolve(
        in.storedBillingDay, in.account.subscriptionCreatedAt, in.timeZoneId);
    if (!billing.day) return "billing day";
    const auto label =
        BillingRenewal::renderedLabel(*billing.day, in.nowUnixSeconds, in.timeZoneId);
    if (!label) return "billing day";
    return "billing day: " + *label + (billing.inferred ? " (inferred)" : "");
}

std::vector<Item> build(const Inputs& in) {
    std::vector<Item> menu;
    // The desk first: some panels show only this menu and never report a click on the item.
    menu.push_back(action("chats", Action::openDesk));
    menu.push_back(action("statement", Action::openStatement));
    menu.push_back(action("settings", Action::openSettings));
    menu.push_back(launchAtLoginItem(in));
    menu.push_back(separator());
    menu.push_back(planItem(in));
    menu.push_back(billingDayItem(in));
    if (in.setupTax) {
        Item info;
        info.title = SetupTaxMenuFormat::line(*in.setupTax, in.timeZoneId);
        info.key = "setup tax";
        menu.push_back(std::move(info));
    }
    menu.push_back(separator());
    menu.push_back(action("terms", Action::openTerms));
    menu.push_back(action("privacy", Action::openPrivacy));
    menu.push_back(action("about tolvin", Action::showAbout));
    Item updates = action("check for updates", Action::checkForUpdates);
    updates.enabled = in.canCheckForUpdates;
    menu.push_back(std::move(updates));
    menu.push_back(separator());
    menu.push_back(action("erase everything tolvin computed...", Action::eraseEverything));
    menu.push_back(action("quit tolvin", Action::quitTolvin));
    return menu;
}

}  // namespace StatusMenu

}  // namespace tolvin::shellapp
