// The warming queue's rules: one entry per chat, most recently active first with the earliest
// queued winning a tie, a repeat keeping its first path and its later activity, and a chat in
// flight dropped until its pass is done.

#include "daemon/warming/warming_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvin {
namespace {

using Result = WarmingQueue::EnqueueResult;

std::vector<std::string> drainOrder(WarmingQueue& queue) {
    std::vector<std::string> order;
    while (std::optional<WarmingEntry> next = queue.nextPending()) {
        order.push_back(next->sessionId);
        queue.finish(next->sessionId);
    }
    return order;
}

TEST(WarmingQueueTest, DrainsTheLatestActivityFirstAndTheEarliestQueuedOfATie) {
    struct Case {
        const char* name;
        std::vector<WarmingEntry> queued;
        std::vector<std::string> order;
    };
    const double ten = 36000, tenFive = 36300;
    const Case cases[] = {
        {"10:00, 10:05, 10:05",
         {{"early", "/e", ten}, {"first", "/f", tenFive}, {"second", "/s", tenFive}},
         {"first", "second", "early"}},
        {"all equal: the queue's order",
         {{"a", "", 1}, {"b", "", 1}, {"c", "", 1}},
         {"a", "b", "c"}},
        {"latest last", {{"a", "", 1}, {"b", "", 2}, {"c", "", 3}}, {"c", "b", "a"}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WarmingQueue queue;
        for (const WarmingEntry& entry : c.queued) {
            EXPECT_EQ(queue.enqueue(entry), Result::appended);
        }
        EXPECT_EQ(drainOrder(queue), c.order);
    }
}

TEST(WarmingQueueTest, AChatQueuedTwiceKeepsItsFirstPathAndTheLaterActivity) {
    WarmingQueue queue;
    queue.enqueue({"x", "/first.jsonl", 100});
    queue.enqueue({"y", "/y.jsonl", 150});
    EXPECT_EQ(queue.enqueue({"x", "/second.jsonl", 200}), Result::merged);
    // An older activity never moves it back.
    EXPECT_EQ(queue.enqueue({"x", "/third.jsonl", 50}), Result::merged);
    EXPECT_EQ(queue.pending(),
              (std::vector<WarmingEntry>{{"x", "/first.jsonl", 200}, {"y", "/y.jsonl", 150}}));
    EXPECT_EQ(queue.nextPending(), (WarmingEntry{"x", "/first.jsonl", 200}));
}

TEST(WarmingQueueTest, AChatInFlightIsDroppedUntilItsPassIsDone) {
    WarmingQueue queue;
    queue.enqueue({"x", "/x.jsonl", 1});
    ASSERT_TRUE(queue.nextPending());
    EXPECT_TRUE(queue.isQueued("x"));
    EXPECT_EQ(queue.enqueue({"x", "/x.jsonl", 5}), Result::dropped);
    EXPECT_TRUE(queue.pending().empty());

    queue.finish("x");
    EXPECT_FALSE(queue.isQueued("x"));
    EXPECT_EQ(queue.enqueue({"x", "/x.jsonl", 6}), Result::appended);

    // Forgetting the waiting chats leaves one in flight in flight.
    queue.enqueue({"y", "/y.jsonl", 1});
    ASSERT_EQ(queue.nextPending()->sessionId, "x");
    queue.clearPending();
    EXPECT_FALSE(queue.isQueued("y"));
    EXPECT_TRUE(queue.isQueued("x"));
}

}  // namespace
}  // namespace tolvin
