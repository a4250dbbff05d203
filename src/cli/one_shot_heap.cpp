#include "cli/one_shot_heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace tolvin::cli {
namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
constexpr int kDefaultTopPad = 128 << 10;      // glibc's own
constexpr std::size_t kProbeBytes = 64 << 10;  // below the mapping threshold: taken from the heap

std::uintptr_t address(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

}  // namespace

void backMainHeapWithLargePages(std::size_t bytes) {
    // A heap that shrank below the advised range would grow back in plain pages: a one-shot
    // process keeps what it frees until it exits.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // The heap grows by `bytes` at its next growth: allocate until it does, then give the blocks
    // back (they stay in the heap).
    mallopt(M_TOP_PAD, static_cast<int>(bytes));
    const void* const end = sbrk(0);
    std::array<void*, 16> probes{};
    std::size_t taken = 0;
    while (taken < probes.size() && sbrk(0) == end) probes[taken++] = std::malloc(kProbeBytes);
    mallopt(M_TOP_PAD, kDefaultTopPad);
    const std::uintptr_t grownTo = address(sbrk(0));
    for (std::size_t i = 0; i < taken; ++i) std::free(probes[i]);
    // Only whole large pages inside the new part can be backed by one.
    const std::uintptr_t from = (address(end) + kLargePage - 1) & ~(kLargePage - 1);
    if (address(end) == address(reinterpret_cast<void*>(-1)) || grownTo <= from) return;
    // Without large pages (or with them switched off) the kernel says no, and nothing changes.
    madvise(reinterpret_cast<void*>(from), grownTo - from, MADV_HUGEPAGE);
}

}  // namespace tolvin::cli
