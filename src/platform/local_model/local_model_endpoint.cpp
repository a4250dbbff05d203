/*
 * Parses a local model URL with libcurl and either reduces it to a base address or resolves it to
 * a destination. baseUrl() runs its checks in turn and answers the first failure with a reason to
 * show; destination() leaves the judgement of the host to LoopbackListener. Both get the library
 * before they make a handle, because the handle's deleter uses it without a null test.
 */
#include "platform/local_model/local_model_endpoint.h"

#include <arpa/inet.h>

#include <charconv>
#include <memory>

#include "base/text/text.h"
#include "platform/local_model/curl_library.h"

namespace tolvin::LocalModelEndpoint {
namespace {

// Made only once the library is loaded.
struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { CurlLibrary::get()->urlCleanup(handle); }
};

// An absent part and a failed query both give an empty string, which lets baseUrl() test for a
// user name or query by emptiness. libcurl allocates the text, so it is copied and then released
// with libcurl's own free.
std::string part(const CurlLibrary& curl, CURLU* url, CURLUPart which, unsigned flags = 0) {
    char* value = nullptr;
    if (curl.urlGet(url, which, &value, flags) != CURLUE_OK || value == nullptr) return {};
    std::string text(value);
    curl.free(value);
    return text;
}

// The port the parsed URL leads to, the scheme's own when it names none.
std::optional<std::uint16_t> portOf(const CurlLibrary& curl, CURLU* url) {
    // With this flag a plain http URL yields "80" and https "443". baseUrl() asks without it, so a
    // port the URL leaves out stays out of the base address.
    const std::string text = part(curl, url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    std::uint16_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text has to be a number of 16 bits: "65536" gives a range error, and a stray
    // character stops the parse before the end.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

bool isLoopbackHost(const std::string& host) {
    if (text::asciiLowercase(host) == "localhost") return true;
    if (host == "[::1]" || host == "::1") return true;
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
    return (ntohl(address.s_addr) >> 24) == 127;
}

std::variant<std::string, Refused> baseUrl(const std::string& url) {
    const CurlLibrary* curl = CurlLibrary::get();
    if (curl == nullptr)
        return Refused{std::string("cannot parse the local model URL: ") + kCurlMissing};
    std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl->url());
    if (!handle) return Refused{"cannot parse the local model URL"};
    if (curl->urlSet(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return Refused{"\"" + url + "\" is not a URL (expected e.g. http://127.0.0.1:8080)"};
    }
    const std::string scheme = text::asciiLowercase(part(*curl, handle.get(), CURLUPART_SCHEME));
    if (scheme != "http" && scheme != "https") {
        return Refused{"\"" + url + "\" is not an http or https URL"};
    }
    const std::string host = part(*curl, handle.get(), CURLUPART_HOST);
    if (!isLoopbackHost(host)) {
        return Refused{"\"" + url + "\" does not name this computer's loopback address (" +
                       "127.0.0.1, ::1 or localhost); transcripts never leave this computer"};
    }
    if (!part(*curl, handle.get(), CURLUPART_USER).empty() ||
        !part(*curl, handle.get(), CURLUPART_QUERY).empty() ||
        !part(*curl, handle.get(), CURLUPART_FRAGMENT).empty()) {
        return Refused{"\"" + url + "\" has a user name, query or fragment; give the server only"};
    }
    // Slashes go first so that "/v1/" ends in "/v1" when the suffix is tested. A prefix before it
    // stays: "/api/v1/" becomes "/api".
    std::string path = part(*curl, handle.get(), CURLUPART_PATH);
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path.ends_with("/v1")) path.resize(path.size() - 3);
    const std::string port = part(*curl, handle.get(), CURLUPART_PORT);
    return scheme + "://" + host + (port.empty() ? "" : ":" + port) + path;
}

std::optional<LoopbackListener::Destination> destination(const std::string& url) {
    const CurlLibrary* curl = CurlLibrary::get();
    if (curl == nullptr) return std::nullopt;
    std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl->url());
    if (!handle || curl->urlSet(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    const std::optional<std::uint16_t> number = portOf(*curl, handle.get());
    if (!number) return std::nullopt;
    return LoopbackListener::destinationOf(part(*curl, handle.get(), CURLUPART_HOST), *number);
}

}  // namespace tolvin::LocalModelEndpoint
