#include "platform/idle/system_hid_idle_source.h"

#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace tolvin {
namespace {

// The screen-saver extension's QueryInfo request, made by hand over XCB. Xlib (which libXss
// builds on) ends the process from the calling thread when the connection breaks during a
// call, and the engine thread asks once a tick: the server going away at a log-out finds it
// mid-call. XCB only reports the broken connection.
xcb_extension_t screenSaverExtension = {"MIT-SCREEN-SAVER", 0};
constexpr std::uint8_t kQueryInfo = 1;

struct QueryInfoRequest {
    std::uint8_t majorOpcode = 0;  // both opcodes and the length are XCB's to fill in
    std::uint8_t minorOpcode = 0;
    std::uint16_t length = 0;
    std::uint32_t drawable = 0;
};

// The reply: the 8-byte header, the saver window, the milliseconds until the saver starts,
// then the milliseconds since the user's last input.
constexpr std::size_t kIdleMillisecondsOffset = 16;
constexpr std::size_t kReplyBytes = 32;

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
        xcb_get_extension_data(connection, &screenSaverExtension);
    if (!root || extension == nullptr || !extension->present) return 0;
    QueryInfoRequest request;
    request.drawable = *root;
    iovec parts[4] = {};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    const xcb_protocol_request_t shape = {2, &screenSaverExtension, kQueryInfo, 0};
    const unsigned int sequence =
        xcb_send_request(connection, XCB_REQUEST_CHECKED, parts + 2, &shape);
    xcb_generic_error_t* error = nullptr;
    void* reply = xcb_wait_for_reply(connection, sequence, &error);
    double seconds = 0;
    if (reply != nullptr) {
        const auto* bytes = static_cast<const unsigned char*>(reply);
        const auto* header = static_cast<const xcb_generic_reply_t*>(reply);
        if (kReplyBytes + std::size_t{header->length} * 4 >= kIdleMillisecondsOffset + 4) {
            std::uint32_t milliseconds = 0;
            std::memcpy(&milliseconds, bytes + kIdleMillisecondsOffset, sizeof milliseconds);
            seconds = static_cast<double>(milliseconds) / 1000.0;
        }
    }
    std::free(reply);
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
