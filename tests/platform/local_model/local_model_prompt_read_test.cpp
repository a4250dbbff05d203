// How a usage is read against the prompt it answered: with the server's own count, and without
// it, by the prompt's bytes and by half the context, the least a server that shortens a prompt
// keeps of it.

#include "platform/local_model/local_model_prompt_read.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

using LocalModelPromptRead::Prompt;
using LocalModelPromptRead::Read;

TEST(LocalModelPromptReadTest, AUsageShowsAWholeReadingOnlyWhereNoCutCouldGiveIt) {
    constexpr std::int64_t kAllowance = 128;
    struct Case {
        const char* name;
        std::int64_t usage;
        Prompt prompt;
        Read read;
    };
    const Case cases[] = {
        {"the server's count, read whole", 900, {4000, 900, 2048, 0, kAllowance}, Read::whole},
        {"the server's count, fewer read", 899, {4000, 900, 2048, 0, kAllowance}, Read::shownCut},
        // The server held 1,100 tokens before: a prompt of 900 fits whatever its context.
        {"fewer read of a prompt smaller than the server held",
         800,
         {4000, 900, 2048, 1100, kAllowance},
         Read::contradicted},
        {"fewer read of a prompt larger than the server held",
         800,
         {4000, 1000, 2048, 1100, kAllowance},
         Read::shownCut},
        // Without a count: a sixteenth of the bytes is the least a whole reading counts.
        {"no count, 1,748 tokens of 100,000 bytes under 1,000,000 stated",
         1748,
         {100'000, std::nullopt, 1'000'000, 0, 62'500},
         Read::shownCut},
        {"no count, 100 tokens of 4,000 bytes the server held more than",
         100,
         {4000, std::nullopt, 2048, 5000, kAllowance},
         Read::contradicted},
        {"no count, bytes fitting the context",
         1800,
         {1900, std::nullopt, 2048, 0, kAllowance},
         Read::whole},
        {"no count, within half the context",
         896,
         {8000, std::nullopt, 2048, 0, kAllowance},
         Read::whole},
        {"no count, over half the context",
         897,
         {8000, std::nullopt, 2048, 0, kAllowance},
         Read::cut},
        {"no count, no context: half of 2,048",
         896,
         {8000, std::nullopt, std::nullopt, 0, 128},
         Read::whole},
        {"no count, no context, over half of 2,048",
         897,
         {8000, std::nullopt, std::nullopt, 0, 128},
         Read::cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalModelPromptRead::read(c.usage, c.prompt), c.read);
    }
    EXPECT_EQ(LocalModelPromptRead::roomWithoutTokenizer(4096), 2048 - 256);
    EXPECT_EQ(LocalModelPromptRead::roomWithoutTokenizer(std::nullopt), 1024 - 128);
}

}  // namespace
}  // namespace tolvin
