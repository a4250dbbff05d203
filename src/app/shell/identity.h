#pragma once

// What the board is told about the user: the full name, the plan text and the billing day.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/claude_account.h"
#include "base/places/user_defaults.h"

namespace tolvin::shellapp {

struct Identity {
    std::string name;
    std::optional<std::string> plan;  // the plan text
    std::optional<int> billingDay;
    bool billingDayInferred = false;

    bool operator==(const Identity&) const = default;
};

// The user's full name from the password database (the first field of its comment), else the
// login name, else the empty text.
std::string systemFullUserName();

namespace IdentityProvider {
// `fullUserName` is called once.
Identity current(const UserDefaults& defaults, const std::function<std::string()>& fullUserName,
                 const ClaudeAccountInfo& account, std::string_view timeZoneId);
}  // namespace IdentityProvider

}  // namespace tolvin::shellapp
