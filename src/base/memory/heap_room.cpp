#include "base/memory/heap_room.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace tolvin {

namespace {

std::atomic<std::size_t> fixedThreshold{0};

// glibc's largest threshold for 64-bit heaps, half of a heap's largest size.
constexpr std::size_t kLargestThreshold = 32u << 20;
// Two such blocks nearly fill a heap.
constexpr std::size_t kBlockBytes = kLargestThreshold - (1u << 20);

}  // namespace

void fixOwnMappingThreshold(std::size_t bytes) {
    fixedThreshold = bytes;
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes));
}

void reserveHeapRoom() noexcept {
    const std::size_t threshold = fixedThreshold;
    if (threshold == 0) return;
    // Blocks under the threshold come from the thread's heap, which grows for them in one step
    // each; freed at once, their untouched pages go back. Another thread's large block made in
    // the meantime comes from its heap too, which is as good. One thread at a time, so that
    // nobody lowers the threshold under another's blocks.
    static std::mutex raising;
    std::unique_lock lock(raising, std::defer_lock);
    try {
        lock.lock();
    } catch (const std::system_error&) {
        return;  // the room is only a saving
    }
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargestThreshold));
    void* volatile blocks[2] = {};
    for (void* volatile& block : blocks) block = std::malloc(kBlockBytes);
    for (void* volatile& block : blocks) std::free(block);
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(threshold));
}

}  // namespace tolvin
