#include "base/text/base64.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(base64::encode(bytes), text);
        EXPECT_EQ(base64::decode(text), bytes) << text;
    }
}

// Only the one form encode writes is read: any other text is a damaged file.
TEST(Base64Test, RefusesEveryOtherForm) {
    for (const char* text : {"Zg=", "Zm9vY", "Zg", "Z===", "====", "Zm=v", "Zg==Zm9v",
                             "Zh==", "Zm9=", "Zm-v", "Zm9v\n", " Zm9v", "Zm9v===="}) {
        EXPECT_EQ(base64::decode(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace tolvin
