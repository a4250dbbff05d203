#include "base/user_defaults.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tolvin {
namespace {

TEST(UserDefaultsTest, FolderFollowsXdgConfigHomeWhenAbsolute) {
    EXPECT_EQ(UserDefaultsDomain::folder("/cfg", "/home/u"), "/cfg/tolvin/defaults");
    EXPECT_EQ(UserDefaultsDomain::folder("relative", "/home/u"), "/home/u/.config/tolvin/defaults");
    EXPECT_EQ(UserDefaultsDomain::folder(nullptr, "/home/u"), "/home/u/.config/tolvin/defaults");
    EXPECT_EQ(UserDefaultsDomain::domainPath("/cfg/tolvin/defaults", "com.quenwick.tolvin"),
              "/cfg/tolvin/defaults/com.quenwick.tolvin.json");
}

TEST(UserDefaultsTest, KeysReadOnlyWithTheirOwnType) {
    testing::TempDir dir;
    const UserDefaultsDomain domain = UserDefaultsDomain::load(dir.write(
        "d.json", R"({"text":"false","flag":false,"count":12.0,"half":1.5,"none":null})"));
    EXPECT_TRUE(domain.problem().empty());
    EXPECT_EQ(domain.string("text"), "false");
    EXPECT_EQ(domain.string("flag"), std::nullopt);
    EXPECT_EQ(domain.integer("count"), 12);
    EXPECT_EQ(domain.integer("half"), std::nullopt);
    EXPECT_EQ(domain.integer("flag"), std::nullopt);
    EXPECT_EQ(domain.string("none"), std::nullopt);
    EXPECT_EQ(domain.string("missing"), std::nullopt);
}

TEST(UserDefaultsTest, AMissingFileIsEmptyAndABrokenOneSaysWhy) {
    testing::TempDir dir;
    const UserDefaultsDomain missing = UserDefaultsDomain::load(dir.str() + "/none.json");
    EXPECT_TRUE(missing.problem().empty());
    EXPECT_EQ(missing.string("a"), std::nullopt);
    for (const char* bytes : {"{", "[1,2]", "\"text\"", ""}) {
        const UserDefaultsDomain broken = UserDefaultsDomain::load(dir.write("b.json", bytes));
        EXPECT_NE(broken.problem().find("b.json"), std::string::npos) << bytes;
        EXPECT_EQ(broken.string("a"), std::nullopt);
    }
}

}  // namespace
}  // namespace tolvin
