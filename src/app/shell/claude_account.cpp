#include "app/shell/claude_account.h"

#include "base/files/outside_document.h"
#include "base/json/json_doc.h"
#include "base/places/projects_root.h"

namespace tolvin::shellapp {
namespace {

std::optional<std::string> stringOrNothing(const json::Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

bool hasApprovedKey(const json::Json& document) {
    const auto responses = document.find("customApiKeyResponses");
    if (responses == document.end() || !responses->is_object()) return false;
    const auto approved = responses->find("approved");
    return approved != responses->end() && approved->is_array() && !approved->empty();
}

}  // namespace

namespace ClaudeAccountReader {

std::string defaultPath(const FileSystem& fs) {
    return ProjectsRoot::claudeJsonPath(fs);
}

ClaudeAccountInfo read(const std::string& path, const FileSystem& fs) {
    // The file holds every project's history too and grows without bound; past the bound it
    // is not read at all rather than held whole in memory, also when it grew since a look at
    // its size.
    const auto text = readOutsideDocument(fs, path);
    if (!text) return {};
    json::Json document;
    try {
        document = json::parse(*text);
    } catch (const json::DecodeError&) {
        return {};
    }
    if (!document.is_object()) return {};
    ClaudeAccountInfo info;
    info.fileReadable = true;
    if (const auto account = document.find("oauthAccount");
        account != document.end() && account->is_object()) {
        info.oauthAccountPresent = true;
        info.organizationRateLimitTier = stringOrNothing(*account, "organizationRateLimitTier");
        info.subscriptionCreatedAt = stringOrNothing(*account, "subscriptionCreatedAt");
        info.billingType = stringOrNothing(*account, "billingType");
    }
    info.hasApprovedApiKey = hasApprovedKey(document);
    return info;
}

}  // namespace ClaudeAccountReader

namespace CashStateDerivation {

bool isCashState(bool fileReadable, bool oauthAccountPresent,
                 const std::optional<std::string>& billingType, bool hasApprovedApiKey) {
    if (!fileReadable) return false;
    if (billingType == kSubscriptionBillingType) return false;
    return !oauthAccountPresent || hasApprovedApiKey;
}

bool isCashState(const ClaudeAccountInfo& account) {
    return isCashState(account.fileReadable, account.oauthAccountPresent, account.billingType,
                       account.hasApprovedApiKey);
}

}  // namespace CashStateDerivation

}  // namespace tolvin::shellapp
