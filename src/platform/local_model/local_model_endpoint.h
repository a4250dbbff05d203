#pragma once

// Where a local model server may be: an http or https URL whose host is this computer's
// loopback (127.0.0.0/8, ::1 or "localhost"). Any other host is refused before a request is
// made, because the chat's text must never leave this computer.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/local_model/loopback_listener.h"

namespace tolvin::LocalModelEndpoint {

struct Refused {
    std::string reason;
};

// The server's base URL without a trailing "/" or "/v1" (so "http://127.0.0.1:8080/v1/"
// becomes "http://127.0.0.1:8080"), or why the URL is refused.
std::variant<std::string, Refused> baseUrl(const std::string& url);

// Where a connection to a loopback URL goes: its host's addresses and its port (the scheme's
// own when it names none); nothing for what is no URL or names another host.
std::optional<LoopbackListener::Destination> destination(const std::string& url);

// True for a host name as it appears in a URL: "localhost", a dotted IPv4 address in
// 127.0.0.0/8, or "[::1]" / "::1".
bool isLoopbackHost(const std::string& host);

}  // namespace tolvin::LocalModelEndpoint
