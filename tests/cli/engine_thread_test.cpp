/*
 * Checks what kind of thread the engine helpers give a body. The body records facts about the
 * thread it runs on, and the test's own thread asserts on them afterwards, receiving them through
 * a captured variable or, for a detached thread, a promise.
 */
#include "base/processes/engine_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

namespace tolvin {
namespace {

struct ThreadFacts {
    std::string name;
    std::size_t stackBytes = 0;
    bool otherThread = false;
};

ThreadFacts factsOfThisThread(pthread_t caller) {
    ThreadFacts facts;
    // Linux limits a thread name to 15 characters and a terminator, so 16 bytes hold any.
    char buffer[16] = {};
    ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
    facts.name = buffer;
    pthread_attr_t attributes;
    ::pthread_getattr_np(::pthread_self(), &attributes);
    ::pthread_attr_getstacksize(&attributes, &facts.stackBytes);
    ::pthread_attr_destroy(&attributes);
    facts.otherThread = ::pthread_equal(caller, ::pthread_self()) == 0;
    return facts;
}

void expectEngineThread(const ThreadFacts& facts) {
    EXPECT_TRUE(facts.otherThread);
    EXPECT_EQ(facts.name, "tolvin.engine");
    EXPECT_GE(facts.stackBytes, std::size_t{8} << 20);
    EXPECT_LT(facts.stackBytes, std::size_t{9} << 20);
}

TEST(EngineThreadTest, RunsOnANamedThreadWithAnEightMebibyteStack) {
    ThreadFacts facts;
    const pthread_t caller = ::pthread_self();
    // The facts are read without a lock, which relies on the call returning only once the body has
    // finished.
    runOnEngineThread([&] { facts = factsOfThisThread(caller); });
    expectEngineThread(facts);
}

TEST(EngineThreadTest, ADetachedEngineThreadIsTheSameKindOfThread) {
    std::promise<ThreadFacts> seen;
    const pthread_t caller = ::pthread_self();
    startDetachedEngineThread([&] { seen.set_value(factsOfThisThread(caller)); });
    std::future<ThreadFacts> facts = seen.get_future();
    // The assertion ends the test on a timeout, since get() would otherwise block without limit.
    ASSERT_EQ(facts.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    expectEngineThread(facts.get());
}

TEST(EngineThreadTest, WhatTheBodyThrowsReachesTheCaller) {
    EXPECT_THROW(runOnEngineThread([] { throw std::runtime_error("engine failed"); }),
                 std::runtime_error);
}

}  // namespace
}  // namespace tolvin
