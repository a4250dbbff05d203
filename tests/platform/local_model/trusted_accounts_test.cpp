// Which accounts' servers may receive a chat's text: this user's and the system's, the system's
// being those below the first user id that /etc/login.defs names.

#include "platform/local_model/trusted_accounts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace tolvin {
namespace {

TEST(TrustedAccountsTest, TheFirstUserIdIsTheLastUidMinOfLoginDefs) {
    struct Case {
        const char* name;
        std::string text;
        uid_t firstUserId;
    };
    const Case cases[] = {
        {"Debian's",
         "# Min/max values for automatic uid selection in useradd\n#\nUID_MIN\t\t\t 1000\n"
         "UID_MAX\t\t\t60000\n#SYS_UID_MIN\t\t  100\n",
         1000},
        {"another first id", "UID_MIN 500\n", 500},
        {"the last setting", "UID_MIN 500\nUID_MIN   2000  \r\n", 2000},
        {"commented out", "#UID_MIN 500\n", 1000},
        {"only a longer name", "UID_MIN_EXTRA 500\nSUB_UID_MIN 100000\n", 1000},
        {"no value", "UID_MIN\n", 1000},
        {"not a number", "UID_MIN 5oo\n", 1000},
        {"past the id range", "UID_MIN 99999999999\n", 1000},
        {"negative", "UID_MIN -1\n", 1000},
        {"empty", "", 1000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrustedAccounts::firstUserIdIn(c.text), c.firstUserId) << c.name;
    }
}

TEST(TrustedAccountsTest, TrustsThisUserAndTheSystemsAccountsOnly) {
    const TrustedAccounts trusted{1002, 1000};
    for (const uid_t uid : {0u, 999u, 1002u}) EXPECT_TRUE(trusted.trusts(uid)) << uid;
    for (const uid_t uid : {1000u, 1001u, 65534u}) EXPECT_FALSE(trusted.trusts(uid)) << uid;
    EXPECT_EQ(TrustedAccounts::onThisSystem().user, ::getuid());
}

}  // namespace
}  // namespace tolvin
