#include "base/memory/heap_room.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <system_error>
#include <utility>

namespace tolvin {

namespace {

std::atomic<std::size_t> fixedThreshold{0};

// glibc's largest threshold for 64-bit heaps, half of a heap's largest size.
constexpr std::size_t kLargestThreshold = 32u << 20;
// Two such blocks nearly fill a heap.
constexpr std::size_t kBlockBytes = kLargestThreshold - (1u << 20);
constexpr std::size_t kPageBytes = 4096;

// One thread at a time raises the threshold, so that nobody lowers it under another's blocks.
std::mutex raisingThreshold;

// Runs `make` with the threshold raised to its largest, so that blocks under it come from the
// calling thread's heap; false when the lock could not be had.
template <typename Make>
bool withThresholdRaised(std::size_t threshold, Make make) {
    std::unique_lock lock(raisingThreshold, std::defer_lock);
    try {
        lock.lock();
    } catch (const std::system_error&) {
        return false;  // the room is only a saving
    }
    if (::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargestThreshold)) != 1) return false;
    make();
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(threshold));
    return true;
}

}  // namespace

void fixOwnMappingThreshold(std::size_t bytes) {
    // A sanitizer's allocator takes no such setting: nothing is fixed, and no room is made.
    if (::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes)) == 1) fixedThreshold = bytes;
}

void reserveHeapRoom() noexcept {
    const std::size_t threshold = fixedThreshold;
    if (threshold == 0) return;
    // Blocks under the threshold come from the thread's heap, which grows for them in one step
    // each; freed at once, their untouched pages go back. Another thread's large block made in
    // the meantime comes from its heap too, which is as good.
    withThresholdRaised(threshold, [] {
        void* volatile blocks[2] = {};
        for (void* volatile& block : blocks) block = std::malloc(kBlockBytes);
        for (void* volatile& block : blocks) std::free(block);
    });
}

HeapRoomHeld::HeapRoomHeld(std::size_t bytes) noexcept {
    const std::size_t threshold = fixedThreshold;
    if (threshold <= kPageBytes) return;
    // The room is one block, so that only the pages at its ends are written (with large pages
    // always on, a write every block would bring in two megabytes each); the block made after it
    // usually lies above it, at the top, and is held back.
    void* room = nullptr;
    withThresholdRaised(threshold, [&] {
        room = std::malloc(std::min(bytes, kBlockBytes));
        heldBack_ = std::malloc(threshold - kPageBytes);
    });
    // Taken from free room below instead, it would hold nothing back: the room goes as before.
    if (std::less<const void*>()(heldBack_, room)) {
        std::free(std::exchange(heldBack_, nullptr));
    }
    std::free(room);
}

HeapRoomHeld::~HeapRoomHeld() {
    std::free(heldBack_);
}

}  // namespace tolvin
