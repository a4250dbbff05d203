/*
 * Checks a store of timestamp texts by keeping a mixed list in it, then reading each text back and
 * comparing every pair of keys against the text order.
 */
#include "meter/lines/timestamp_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/text.h"

namespace tolvin {
namespace {

int sign(int value) {
    // Gives -1, 0 or 1, so two comparisons agree even when their magnitudes differ.
    return (value > 0) - (value < 0);
}

// Packed or kept whole, keys order as their texts do in the standard order and give the texts
// back unchanged.
TEST(TimestampTextsTest, KeysOrderAsTheirTextsAndGiveThemBack) {
    // The first text recurs near the end, so two separately kept keys must compare equal.
    const std::vector<std::string> texts = {
        "2026-08-17T09:00:00.000Z",
        "2026-08-17T09:00:00.001Z",
        "2026-08-17T09:00:00Z",
        "2026-08-17T09:00:00.000+02:00",
        "",
        "2026-08-17T10:00:00.000Z",
        "2026-08-17T09:00:00.000z",
        "9999-12-31T23:59:59.999Z",
        "0000-01-01T00:00:00.000Z",
        "2026-08-17T09:00:00.0000Z",
        "2026-08-17 09:00:00.000Z",
        "2026-08-17T09:00:00.000Z",
        "\u00e9",
        "e\u0301",
    };
    TimestampTexts store;
    std::vector<TimestampTexts::Key> keys;
    // All texts are kept before any is read, so a later keep that disturbed an earlier key would
    // show.
    for (const std::string& text : texts) keys.push_back(store.keep(text));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(store.text(keys[i]), texts[i]);
        for (std::size_t j = 0; j < texts.size(); ++j) {
            EXPECT_EQ(sign(store.compare(keys[i], keys[j])),
                      sign(text::compareStandard(texts[i], texts[j])))
                << '"' << texts[i] << "\" against \"" << texts[j] << '"';
        }
    }
}

}  // namespace
}  // namespace tolvin
