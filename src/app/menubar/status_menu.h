#pragma once

// The tray menu as data: every title, check mark and enabled state, built afresh from the
// stored choices, the account and the latest feed on each opening. The Qt menu only draws it
// and sends each chosen item's action back.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/claude_account.h"
#include "app/shell/plan.h"
#include "feed/feed.h"

namespace tolvin::shellapp {

namespace SetupTaxMenuFormat {
// 740; 1,500 gives "2K"; "%.1fM" from a million; "%.1fB" from a billion.
std::string compactTokens(std::int64_t tokens);
// "mar 14" in the zone given; nothing when the text is no ISO 8601 internet date-time.
std::optional<std::string> shortDay(std::string_view iso, std::string_view timeZoneId);
// The menu's information line about the setup cost of a fresh chat.
std::string line(const FeedSetupTax& tax, std::string_view timeZoneId);
}  // namespace SetupTaxMenuFormat

namespace StatusMenu {

enum class Action {
    none,
    openStatement,
    openDesk,
    openSettings,
    toggleLaunchAtLogin,
    selectDerivedPlan,
    selectPlan,  // `plan` says which
    clearBillingDay,
    selectBillingDay,  // `day` says which
    openTerms,
    openPrivacy,
    showAbout,
    checkForUpdates,
    eraseEverything,
    quitTolvin,
};

struct Item {
    std::string title;  // empty for a separator
    // What an entry whose title changes stands for ("plan", "billing day", "setup tax"), so
    // that a panel's id for it outlives its title; empty where the title never changes.
    std::string key;
    Action action = Action::none;
    bool separator = false;
    bool checkable = false;
    bool checked = false;
    bool enabled = true;
    std::string toolTip;
    std::optional<Plan> plan;
    std::optional<int> day;
    std::vector<Item> submenu;
};

inline constexpr const char* kLaunchAtLoginUnavailableTip =
    "needs the installed app -- unavailable when running from a dev build";

struct Inputs {
    std::optional<Plan> storedPlan;
    std::optional<int> storedBillingDay;
    ClaudeAccountInfo account;
    bool launchAtLoginEnabled = false;
    bool launchAtLoginUnavailable = false;
    bool canCheckForUpdates = true;
    std::optional<FeedSetupTax> setupTax;  // of the latest feed
    double nowUnixSeconds = 0;
    std::string timeZoneId = "UTC";
};

// "plan: max 5x (inferred)", "plan: api key", or "plan" when nothing is known.
std::string planTitle(const Inputs& in);
// "billing day: mar 14 (inferred)", or "billing day" when no day or label is known.
std::string billingDayTitle(const Inputs& in);
std::vector<Item> build(const Inputs& in);

}  // namespace StatusMenu

// The question asked before erasing everything the application computed.
namespace EraseConfirmation {
inline constexpr const char* kMessage = "erase everything tolvin computed...";
inline constexpr const char* kInformative =
    "this deletes everything Tolvin computed: the receipt, config, capabilities, and onboarding "
    "marker in the application folder, all saved settings (plan and billing day overrides), plus "
    "the daemon's feed and scratch files. Tolvin's status line is also taken out of Claude "
    "Code's settings, your own status command put back. your Claude Code transcripts "
    "themselves are never touched -- they belong to Claude Code, not Tolvin. Tolvin quits "
    "right after.";
inline constexpr const char* kConfirm = "erase everything";
inline constexpr const char* kCancel = "cancel";
}  // namespace EraseConfirmation

}  // namespace tolvin::shellapp
