#include "platform/idle/system_hid_idle_source.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdlib>

namespace tolvin {

// One short connection per call: the engine asks once per snapshot, and a connection kept open
// would have to survive the server going away. The error handlers are left alone, since they
// are process-wide and the desktop's toolkit may rely on its own; the one request made is
// only sent after the extension answered, so it cannot fail on a live connection.

double SystemHIDIdleSource::idleSeconds() const {
    const char* name = displayName_.empty() ? std::getenv("DISPLAY") : displayName_.c_str();
    if (name == nullptr || *name == '\0') return 0;
    Display* display = XOpenDisplay(name);
    if (display == nullptr) return 0;
    double seconds = 0;
    int eventBase = 0;
    int errorBase = 0;
    if (XScreenSaverQueryExtension(display, &eventBase, &errorBase)) {
        if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
            if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info)) {
                seconds = static_cast<double>(info->idle) / 1000.0;  // milliseconds
            }
            XFree(info);
        }
    }
    XCloseDisplay(display);
    return seconds;
}

}  // namespace tolvin
