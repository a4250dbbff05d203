#include "paint_over_window.h"

#include <X11/Xlib.h>

#include <stdexcept>

namespace tolvin::shellapp::testing {

void paintOverWindow(unsigned long window, std::uint32_t rgb) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) throw std::runtime_error("cannot open the display");
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) {
        XCloseDisplay(display);
        throw std::runtime_error("no such window");
    }
    GC gc = XCreateGC(display, window, 0, nullptr);
    // Opaque in a visual with alpha too; a depth-24 window ignores the top byte.
    XSetForeground(display, gc, 0xff000000U | rgb);
    XFillRectangle(display, window, gc, 0, 0, static_cast<unsigned>(attributes.width),
                   static_cast<unsigned>(attributes.height));
    XFreeGC(display, gc);
    XSync(display, False);
    XCloseDisplay(display);
}

}  // namespace tolvin::shellapp::testing
