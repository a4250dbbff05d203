#pragma once

// An allocator for large tables that are filled whole as soon as they are made (an open-
// addressing table): a table of 2 MiB or more gets a mapping of its own, marked for huge pages,
// so the kernel faults it in 2 MiB at a time instead of 4 KiB. Where a fault is dear (a virtual
// machine), filling a table through huge pages is many times quicker than through small ones.
// The table is touched whole anyway, so this holds no more memory than small pages would.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace tolvin {

template <typename T>
class LargePageAllocator {
  public:
    using value_type = T;

    LargePageAllocator() = default;
    template <typename U>
    LargePageAllocator(const LargePageAllocator<U>&) {}  // NOLINT(google-explicit-constructor)

    T* allocate(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < kHugePageBytes) return std::allocator<T>{}.allocate(count);
        // Mapped with a huge page's room to spare, then trimmed to a huge page's boundaries.
        const std::size_t used = roundUp(bytes);
        const std::size_t mapped = used + kHugePageBytes;
        void* region =
            ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED) throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(region);
        const std::uintptr_t aligned = roundUp(start);
        if (aligned > start) ::munmap(region, aligned - start);
        const std::uintptr_t end = start + mapped;
        if (end > aligned + used)
            ::munmap(reinterpret_cast<void*>(aligned + used), end - aligned - used);
        // Only a hint: where huge pages are off, the table has small ones, as from the heap.
        ::madvise(reinterpret_cast<void*>(aligned), used, MADV_HUGEPAGE);
        return reinterpret_cast<T*>(aligned);
    }
    void deallocate(T* table, std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < kHugePageBytes) {
            std::allocator<T>{}.deallocate(table, count);
            return;
        }
        ::munmap(table, roundUp(bytes));
    }

    friend bool operator==(const LargePageAllocator&, const LargePageAllocator&) { return true; }

  private:
    static constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
    static constexpr std::uintptr_t roundUp(std::uintptr_t bytes) {
        return (bytes + kHugePageBytes - 1) & ~(std::uintptr_t{kHugePageBytes} - 1);
    }
};

}  // namespace tolvin
