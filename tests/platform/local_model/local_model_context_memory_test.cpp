// What a server's answers show of its context holds while it states what it stated then: a
// context stated anew is believed again, and what the server held before tells nothing of it.

#include <gtest/gtest.h>

#include "platform/local_model/local_model_context_memory.h"

namespace tolvin {
namespace {

using Read = LocalModelPromptRead::Read;

TEST(LocalModelContextMemoryTest, WhatTheAnswersShowedHoldsWhileTheSameContextIsStated) {
    const LocalModelContextMemory::Model model{"http://127.0.0.1:11434", "qwen"};
    constexpr std::int64_t kStated = 1'000'000;
    LocalModelContextMemory memory;
    // A prompt of 100,000 bytes read as 1,748 tokens under a stated 1,000,000.
    memory.learn(model, kStated, {1748, 1790, false, Read::shownCut, 100'000});
    EXPECT_EQ(memory.context(model, kStated), 1790);
    EXPECT_TRUE(memory.overrulesStated(model, kStated));
    EXPECT_EQ(memory.mostHeld(model, kStated), 1790);

    // The server restarted with another context: believed, and what it held is forgotten.
    EXPECT_EQ(memory.context(model, 4096), 4096);
    EXPECT_FALSE(memory.overrulesStated(model, 4096));
    EXPECT_EQ(memory.mostHeld(model, 4096), 0);

    // A usage too small to be what a server keeps of a context teaches none.
    LocalModelContextMemory hostile;
    hostile.learn(model, kStated, {3, 5, false, Read::shownCut, 100'000});
    EXPECT_EQ(hostile.context(model, kStated), kStated);

    // Another model of the same server starts afresh.
    const LocalModelContextMemory::Model other{model.base, "llama"};
    EXPECT_EQ(memory.context(other, kStated), kStated);
    EXPECT_EQ(memory.mostHeld(other, kStated), 0);
}

TEST(LocalModelContextMemoryTest, TokensAreCountedByWhatTheServerReadWhole) {
    const LocalModelContextMemory::Model model{"http://127.0.0.1:11434", "qwen"};
    LocalModelContextMemory memory;
    EXPECT_FALSE(memory.tokensOf(model, 4000));
    memory.learn(model, 2048, {500, 540, false, Read::whole, 2000});
    // A cut prompt's usage tells nothing of its bytes' tokens.
    memory.learn(model, 2048, {1748, 1790, false, Read::cut, 20'000});
    EXPECT_EQ(memory.tokensOf(model, 4000), 1000);
}

}  // namespace
}  // namespace tolvin
