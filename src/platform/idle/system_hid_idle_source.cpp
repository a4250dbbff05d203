#include "platform/idle/system_hid_idle_source.h"

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>

namespace tolvin {
namespace {

// Asked over XCB, not Xlib (which libXss builds on): Xlib ends the process from the calling
// thread when the connection breaks during a call, and the engine thread asks once a tick, so
// the server going away at a log-out finds it mid-call. XCB only reports the broken connection.

std::optional<xcb_window_t> rootOf(xcb_connection_t* connection, int screen) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int index = 0; it.rem > 0; ++index, xcb_screen_next(&it)) {
        if (index == screen) return it.data->root;
    }
    return std::nullopt;
}

double idleSecondsOver(xcb_connection_t* connection, int screen) {
    const std::optional<xcb_window_t> root = rootOf(connection, screen);
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(connection, &xcb_screensaver_id);
    if (!root || extension == nullptr || !extension->present) return 0;
    xcb_generic_error_t* error = nullptr;
    xcb_screensaver_query_info_reply_t* info = xcb_screensaver_query_info_reply(
        connection, xcb_screensaver_query_info(connection, *root), &error);
    const double seconds = info != nullptr ? info->ms_since_user_input / 1000.0 : 0;
    std::free(info);
    std::free(error);
    return seconds;
}

}  // namespace

// One short connection per call: the engine asks once per snapshot, and a connection kept open
// would have to survive the server going away.
double SystemHIDIdleSource::idleSeconds() const {
    const char* name = displayName_.empty() ? std::getenv("DISPLAY") : displayName_.c_str();
    if (name == nullptr || *name == '\0') return 0;
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(name, &screen);
    const double seconds =
        xcb_connection_has_error(connection) == 0 ? idleSecondsOver(connection, screen) : 0;
    xcb_disconnect(connection);
    return seconds;
}

}  // namespace tolvin
