#pragma once

// Whose server on a loopback port may receive a chat's text: this user's own, and the
// system's. A model server packaged as a system service runs under an account of its own, one
// of the system accounts below the first user id ("UID_MIN" in /etc/login.defs); any account
// at or above it is a person's, and another person's server never gets a transcript.

#include <sys/types.h>

#include <string_view>

namespace tolvin {

struct TrustedAccounts {
    // What the system's account tools use when /etc/login.defs does not say.
    static constexpr uid_t kDefaultFirstUserId = 1000;

    uid_t user = 0;
    uid_t firstUserId = kDefaultFirstUserId;

    bool trusts(uid_t uid) const { return uid == user || uid < firstUserId; }

    // The last "UID_MIN" setting of login.defs text, or the default when there is none or it
    // is no whole number.
    static uid_t firstUserIdIn(std::string_view loginDefs);
    // This process's user and this system's first user id (read once per process).
    static TrustedAccounts onThisSystem();

    bool operator==(const TrustedAccounts&) const = default;
};

}  // namespace tolvin
