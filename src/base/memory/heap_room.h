#pragma once

// glibc gives each thread's heap its room a few pages at a time, as allocations reach its top,
// and every such step changes the process's address space under a lock that every other
// thread's page faults wait for. A pass whose thirty-odd threads fill their heaps at once spends
// much of its time waiting on that lock. A thread that is about to allocate a lot can take its
// heap's room in one step instead: the room stays the heap's own once given, and the pages it
// does not touch cost no memory.

#include <cstddef>

namespace tolvin {

// Blocks at least this large get a mapping of their own for the rest of the process, instead of
// glibc's threshold that rises after their first free. Call before any other thread starts.
void fixOwnMappingThreshold(std::size_t bytes);

// Gives the calling thread's heap the room of nearly a whole heap (64 MiB) in one step. Does
// nothing unless the threshold was fixed: only then is it known what to set it back to.
void reserveHeapRoom() noexcept;

// glibc gives back the pages of a heap's top as soon as it holds more than 128 KiB free, and a
// pass that makes and frees a chat's state chat after chat then faults the same room in again
// for every chat, which on a cold start is much of the lifetime pass's own thread's time. While
// one of these lives, a room of `bytes` (at most 31 MiB) at the calling thread's heap's top is
// kept below a block held back (when that block lands above it), and blocks freed there stay as
// free room for the next ones. Let go, the room merges with the top,
// which goes back; what a block made later and still alive above it keeps goes back at the next
// malloc_trim. Does nothing unless the threshold was fixed.
class HeapRoomHeld {
  public:
    explicit HeapRoomHeld(std::size_t bytes) noexcept;
    ~HeapRoomHeld();
    HeapRoomHeld(const HeapRoomHeld&) = delete;
    HeapRoomHeld& operator=(const HeapRoomHeld&) = delete;

  private:
    void* heldBack_ = nullptr;
};

}  // namespace tolvin
