#include "platform/local_model/trusted_accounts.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "base/files/outside_document.h"

namespace tolvin {
namespace {

constexpr const char* kLoginDefs = "/etc/login.defs";
// The file is a few kilobytes of settings and comments.
constexpr std::int64_t kMaxLoginDefsBytes = std::int64_t{1} << 20;

constexpr std::string_view kBlank = " \t\r";

std::string_view trimmed(std::string_view text) {
    const std::size_t start = text.find_first_not_of(kBlank);
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(kBlank) - start + 1);
}

// The value of a "NAME value" line for `name`; nothing for any other line.
std::optional<std::string_view> valueOf(std::string_view line, std::string_view name) {
    line = trimmed(line);
    if (!line.starts_with(name) || line.size() == name.size()) return std::nullopt;
    if (kBlank.find(line[name.size()]) == std::string_view::npos) return std::nullopt;
    return trimmed(line.substr(name.size()));
}

}  // namespace

uid_t TrustedAccounts::firstUserIdIn(std::string_view loginDefs) {
    uid_t first = kDefaultFirstUserId;
    while (!loginDefs.empty()) {
        const std::size_t end = std::min(loginDefs.find('\n'), loginDefs.size());
        const std::optional<std::string_view> value = valueOf(loginDefs.substr(0, end), "UID_MIN");
        loginDefs.remove_prefix(std::min(end + 1, loginDefs.size()));
        if (!value) continue;
        std::uint32_t number = 0;
        const auto [stop, error] =
            std::from_chars(value->data(), value->data() + value->size(), number);
        // Later settings win, as they do for the account tools.
        first = error == std::errc() && stop == value->data() + value->size()
                    ? static_cast<uid_t>(number)
                    : kDefaultFirstUserId;
    }
    return first;
}

TrustedAccounts TrustedAccounts::onThisSystem() {
    static const uid_t firstUserId = [] {
        const std::optional<std::string> text =
            readOutsideDocument(RealFileSystem::shared(), kLoginDefs, kMaxLoginDefsBytes);
        return text ? firstUserIdIn(*text) : kDefaultFirstUserId;
    }();
    return TrustedAccounts{::getuid(), firstUserId};
}

}  // namespace tolvin
