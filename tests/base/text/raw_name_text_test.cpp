#include "base/text/raw_name_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvin {
namespace {

struct RawNameCase {
    std::string raw;
    std::string stored;
};

TEST(RawNameTextTest, EveryNameComesBackAndUtf8NamesAreStoredAsTheyAre) {
    const std::string marker = "\xEF\xBF\xBF";
    const std::vector<RawNameCase> cases{
        {"", ""},
        {"/home/dev/.claude/projects/-home-dev-app/3f2a.jsonl",
         "/home/dev/.claude/projects/-home-dev-app/3f2a.jsonl"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"agent\xff", marker + "6167656e74ff"},
        {"\xC3", marker + "c3"},                 // a sequence cut short
        {marker + "ab", marker + "efbfbf6162"},  // a real name that looks stored
        {marker, marker + "efbfbf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RawNameText::toStored(c.raw), c.stored) << c.raw;
        EXPECT_EQ(RawNameText::fromStored(c.stored), c.raw) << c.raw;
    }
    // Text with the marker that no writer made is taken as it stands.
    for (const std::string& stranger : {marker + "abc", marker + "zz", marker + "AB"}) {
        EXPECT_EQ(RawNameText::fromStored(stranger), stranger);
    }
}

}  // namespace
}  // namespace tolvin
