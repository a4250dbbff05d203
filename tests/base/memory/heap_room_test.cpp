#include "base/memory/heap_room.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define TOLVIN_UNDER_A_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVIN_UNDER_A_SANITIZER 1
#endif
#endif
#ifndef TOLVIN_UNDER_A_SANITIZER
#define TOLVIN_UNDER_A_SANITIZER 0
#endif

namespace tolvin {
namespace {

std::size_t blocksOfTheirOwn() {
    return ::mallinfo2().hblks;
}

double residentMiB() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmRSS:") {
            double kib = 0;
            status >> kib;
            return kib / 1024;
        }
    }
    return 0;
}

// The room costs no memory, and afterwards a large block gets a mapping of its own again, as
// the fixed threshold says: a threshold left raised would keep freed blocks in the heaps.
TEST(HeapRoomTest, AThreadsRoomCostsNoMemoryAndLeavesTheThresholdAsFixed) {
#if TOLVIN_UNDER_A_SANITIZER
    GTEST_SKIP() << "a sanitizer's allocator takes the place of glibc's heaps";
#endif
    fixOwnMappingThreshold(128 << 10);
    std::thread([] {
        const double before = residentMiB();
        reserveHeapRoom();
        EXPECT_LT(residentMiB() - before, 4.0);

        const std::size_t blocks = blocksOfTheirOwn();
        void* volatile large = std::malloc(1 << 20);
        EXPECT_EQ(blocksOfTheirOwn(), blocks + 1);
        std::free(large);
    }).join();
}

}  // namespace
}  // namespace tolvin
