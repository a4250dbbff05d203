#include "app/desk/desk_paid_handoff.h"

#include <gtest/gtest.h>

namespace tolvin::desk {
namespace {

// The line says what the prompt does with the newer text: carries it, or past the limit only
// points to where it begins.
TEST(DeskPaidHandoffTest, TheAfterLineSaysWhetherThePromptCarriesTheNewerText) {
    const struct {
        std::int64_t bytesAfter;
        std::string line;
    } cases[] = {
        {384, "384 bytes of the chat came after this handoff; the prompt carries it after the "
              "handoff."},
        {DeskPaidHandoff::kCarriedBytesLimit,
         "64 KB of the chat came after this handoff; the prompt carries it after the handoff."},
        {DeskPaidHandoff::kCarriedBytesLimit + 1,
         "64 KB of the chat came after this handoff; the prompt says where it begins in the "
         "transcript."},
        {3 * 1024 * 1024,
         "3.0 MB of the chat came after this handoff; the prompt says where it begins in the "
         "transcript."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeskPaidHandoff::afterLine(c.bytesAfter), c.line) << c.bytesAfter;
    }
}

}  // namespace
}  // namespace tolvin::desk
