#pragma once

// Paints a window's area flat from a display connection of the test's own. The window's program
// is not told, so the display stops showing what the window drew, as under a compositor that
// never put the window's paint on the screen.

#include <cstdint>

namespace tolvin::shellapp::testing {

void paintOverWindow(unsigned long window, std::uint32_t rgb);

}  // namespace tolvin::shellapp::testing
