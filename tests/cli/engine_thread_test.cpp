#include "cli/engine_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>

namespace tolvin {
namespace {

TEST(EngineThreadTest, RunsOnANamedThreadWithAnEightMebibyteStack) {
    std::string name;
    std::size_t stackBytes = 0;
    bool otherThread = false;
    const pthread_t caller = ::pthread_self();
    cli::runOnEngineThread([&] {
        char buffer[16] = {};
        ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
        name = buffer;
        pthread_attr_t attributes;
        ::pthread_getattr_np(::pthread_self(), &attributes);
        ::pthread_attr_getstacksize(&attributes, &stackBytes);
        ::pthread_attr_destroy(&attributes);
        otherThread = ::pthread_equal(caller, ::pthread_self()) == 0;
    });
    EXPECT_TRUE(otherThread);
    EXPECT_EQ(name, "tolvin.engine");
    EXPECT_GE(stackBytes, std::size_t{8} << 20);
    EXPECT_LT(stackBytes, std::size_t{9} << 20);
}

TEST(EngineThreadTest, WhatTheBodyThrowsReachesTheCaller) {
    EXPECT_THROW(cli::runOnEngineThread([] { throw std::runtime_error("engine failed"); }),
                 std::runtime_error);
}

}  // namespace
}  // namespace tolvin
