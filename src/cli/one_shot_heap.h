#pragma once

#include <cstddef>

namespace tolvin::cli {

// Asks for the next `bytes` of the main thread's heap to be backed by 2 MiB pages, where the
// kernel gives them on request, and keeps the heap from shrinking below them. For a process that
// meters once and exits: its main thread touches tens of megabytes of fresh heap, one 4 KiB page
// fault at a time, and on a virtual machine each fault is dear (most of the pass's faults go).
// Call it before any other thread starts. The heap's address space
// grows by `bytes` at once; memory is taken only as it is used.
void backMainHeapWithLargePages(std::size_t bytes);

}  // namespace tolvin::cli
