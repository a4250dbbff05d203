#pragma once

namespace tolvin {

// Lowers the scheduling priority of the calling thread by `steps` nice steps (at most to the
// lowest), for work that should yield the cores to more urgent work of the same process. Only
// the calling thread changes, and the threads it starts afterwards inherit it. It cannot be
// undone without privilege: call it on a thread that ends with the work. False when the system
// refused; the work then runs as before.
bool lowerThisThreadsPriority(int steps);

}  // namespace tolvin
