#pragma once

// The account facts the application reads from Claude Code's own ".claude.json" where it keeps
// it (read only), and the rule that tells a user who pays per use (the cash state) from a
// subscriber.

#include <optional>
#include <string>

#include "base/files/file_system.h"

namespace tolvin::shellapp {

struct ClaudeAccountInfo {
    std::optional<std::string> organizationRateLimitTier;  // "default_claude_max_5x"
    std::optional<std::string> subscriptionCreatedAt;      // ISO 8601
    bool fileReadable = false;  // read, and its top level is a JSON object
    bool oauthAccountPresent = false;
    std::optional<std::string> billingType;  // "stripe_subscription"
    bool hasApprovedApiKey = false;

    bool operator==(const ClaudeAccountInfo&) const = default;
};

namespace ClaudeAccountReader {
// "$CLAUDE_CONFIG_DIR/.claude.json" when that is set, else "<home>/.claude.json".
std::string defaultPath(const FileSystem& fs);
// Never fails: a file that is missing, unreadable, larger than kMaxOutsideDocumentBytes, not
// JSON or not an object gives the unusable value (every text absent, every flag false); a value
// of the wrong type is absent.
ClaudeAccountInfo read(const std::string& path, const FileSystem& fs);
}  // namespace ClaudeAccountReader

namespace CashStateDerivation {
inline constexpr const char* kSubscriptionBillingType = "stripe_subscription";
// Not cash when the file is unreadable or the billing type is a subscription; otherwise cash
// exactly when there is no OAuth account or there is an approved API key.
bool isCashState(bool fileReadable, bool oauthAccountPresent,
                 const std::optional<std::string>& billingType, bool hasApprovedApiKey);
bool isCashState(const ClaudeAccountInfo& account);
}  // namespace CashStateDerivation

}  // namespace tolvin::shellapp
