#include "base/memory/heap_room.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>
#include <system_error>

namespace tolvin {

namespace {

std::atomic<std::size_t> fixedThreshold{0};

// glibc's largest threshold for 64-bit heaps, half of a heap's largest size.
constexpr std::size_t kLargestThreshold = 32u << 20;
// Two such blocks nearly fill a heap.
constexpr std::size_t kBlockBytes = kLargestThreshold - (1u << 20);
constexpr std::size_t kPageBytes = 4096;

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

HeapRoomHeld::HeapRoomHeld(std::size_t bytes) noexcept {
    const std::size_t threshold = fixedThreshold;
    if (threshold <= kPageBytes) return;
    // Blocks under the threshold come from the heap; the last one made lies above the others.
    const std::size_t block = threshold - kPageBytes;
    std::vector<void*> blocks;
    try {
        blocks.reserve(bytes / block + 1);
    } catch (const std::bad_alloc&) {
        return;  // the room is only a saving
    }
    for (std::size_t made = 0; made < bytes; made += block) {
        void* const b = std::malloc(block);
        if (b == nullptr) break;
        blocks.push_back(b);
    }
    if (blocks.empty()) return;
    heldBack_ = blocks.back();
    blocks.pop_back();
    for (void* b : blocks) std::free(b);
}

HeapRoomHeld::~HeapRoomHeld() {
    std::free(heldBack_);
}

}  // namespace tolvin
