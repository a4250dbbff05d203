#include "closeout/engine/tier1_serializer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/wait_until.h"

namespace tolvin {
namespace {

using testing::waitUntil;

// Waiters that record their admission and then hold the gate until the test lets them go.
class Contenders {
  public:
    explicit Contenders(Tier1Serializer& gate) : gate_(gate) {}
    ~Contenders() {
        for (auto& [id, go] : go_) {
            if (!letGo_.contains(id)) go->release();
        }
        threads_.clear();
    }

    // Starts a waiter and returns once it is queued.
    void arrive(int id) {
        std::size_t queued = gate_.waiterCount();
        go_[id] = std::make_unique<std::binary_semaphore>(0);
        std::binary_semaphore* go = go_[id].get();
        // A waiter that is never admitted gives up when the test ends, so a failure cannot
        // leave the test hanging.
        threads_.emplace_back([this, id, go](std::stop_token stop) {
            if (!gate_.acquire(stop)) return;
            {
                std::lock_guard lock(mutex_);
                admitted_.push_back(id);
            }
            go->acquire();
            gate_.release();
        });
        ASSERT_TRUE(waitUntil([&] { return gate_.waiterCount() == queued + 1; }));
    }

    void letGo(int id) {
        letGo_.insert(id);
        go_.at(id)->release();
    }

    std::vector<int> admitted() {
        std::lock_guard lock(mutex_);
        return admitted_;
    }
    bool admittedCountIs(std::size_t n) { return admitted().size() == n; }

  private:
    Tier1Serializer& gate_;
    std::mutex mutex_;
    std::vector<int> admitted_;
    std::map<int, std::unique_ptr<std::binary_semaphore>> go_;
    std::set<int> letGo_;
    std::vector<std::jthread> threads_;
};

TEST(Tier1SerializerTest, AdmitsOneWaiterPerReleaseInArrivalOrder) {
    Tier1Serializer gate;
    gate.acquire();
    {
        Contenders contenders(gate);
        contenders.arrive(1);
        contenders.arrive(2);
        contenders.arrive(3);
        EXPECT_TRUE(contenders.admitted().empty());

        gate.release();
        ASSERT_TRUE(waitUntil([&] { return contenders.admittedCountIs(1); }));
        // The gate passed straight to the first waiter: it stays busy, so a caller arriving
        // now queues behind the two still waiting.
        EXPECT_TRUE(gate.isBusy());
        EXPECT_EQ(gate.waiterCount(), 2u);
        contenders.arrive(4);

        for (int id : {1, 2, 3, 4}) {
            contenders.letGo(id);
            if (id < 4) {
                ASSERT_TRUE(waitUntil(
                    [&] { return contenders.admittedCountIs(static_cast<std::size_t>(id) + 1); }));
                EXPECT_EQ(gate.waiterCount(), static_cast<std::size_t>(3 - id));
            }
        }
        EXPECT_EQ(contenders.admitted(), (std::vector<int>{1, 2, 3, 4}));
    }
    EXPECT_FALSE(gate.isBusy());
}

TEST(Tier1SerializerTest, ReleaseWithoutWaitersFreesTheGate) {
    Tier1Serializer gate;
    gate.acquire();
    gate.release();
    EXPECT_FALSE(gate.isBusy());
    // With the stop already raised, only a free gate can be taken: nothing waits.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_TRUE(gate.acquire(stopped.get_token()));
    EXPECT_FALSE(gate.acquire(stopped.get_token()));
    gate.release();
    EXPECT_FALSE(gate.isBusy());
}

TEST(Tier1SerializerTest, StoppedWaiterLeavesTheQueueWithoutTheGate) {
    Tier1Serializer gate;
    gate.acquire();
    std::stop_source stop;
    bool admitted = true;
    std::jthread waiter([&] { admitted = gate.acquire(stop.get_token()); });
    ASSERT_TRUE(waitUntil([&] { return gate.waiterCount() == 1; }));
    stop.request_stop();
    waiter.join();
    EXPECT_FALSE(admitted);
    EXPECT_EQ(gate.waiterCount(), 0u);
    gate.release();
    EXPECT_FALSE(gate.isBusy());
}

TEST(Tier1SerializerTest, BodyThatThrowsStillFreesTheGate) {
    Tier1Serializer gate;
    EXPECT_EQ(gate.run([&] { return gate.isBusy(); }), true);
    EXPECT_THROW(gate.run([]() -> int { throw std::runtime_error("model failed"); }),
                 std::runtime_error);
    EXPECT_FALSE(gate.isBusy());
}

}  // namespace
}  // namespace tolvin
