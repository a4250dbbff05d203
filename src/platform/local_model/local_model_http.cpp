/*
 * Runs one blocking HTTP request through libcurl and turns its outcome into an Answer. get() and
 * postJson() share perform(), which configures an easy handle, gives libcurl a Transfer from its
 * own stack and reads the result once the transfer ends. During the transfer libcurl calls back to
 * open the socket, collect the body and poll the cancel flag. cancelAll() raises a process-wide
 * flag, which reaches a request whose Limits point at it.
 */
#include "platform/local_model/local_model_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "platform/local_model/curl_library.h"

namespace tolvin::LocalModelHttp {
namespace {

bool isLoopbackAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        // An IPv4 address can arrive inside an IPv6 one, as in ::ffff:127.0.0.1. Its four bytes
        // are then numbers 12 to 15, so byte 12 is the first dotted part.
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

// The last word on where a request may go: whatever the URL said, only a loopback socket is
// opened.
curl_socket_t openLoopbackSocket(void*, curlsocktype, curl_sockaddr* address) {
    // libcurl calls this after resolving the host, so the check sees the address about to be
    // connected to, whatever name led there.
    if (!isLoopbackAddress(&address->addr)) return CURL_SOCKET_BAD;
    // Close-on-exec keeps the socket from being inherited by programs this process starts.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

struct Transfer {
    std::string body;
    std::size_t maxBytes = 0;
    bool overflowed = false;
    const std::atomic<bool>* cancel = nullptr;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* userData) {
    auto* transfer = static_cast<Transfer*>(userData);
    const std::size_t bytes = size * count;
    // The body can come in many pieces, so the cap is held against the running total: with
    // maxBytes 100 and 90 bytes kept, a piece of 10 is added and one of 11 stops the transfer.
    if (transfer->body.size() + bytes > transfer->maxBytes) {
        transfer->overflowed = true;
        return 0;  // ends the transfer with a write error
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// libcurl calls this repeatedly during a transfer, also while no data moves. A result other than 0
// aborts it with CURLE_ABORTED_BY_CALLBACK, which failureOf() reports as cancelled.
int checkCancel(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* transfer = static_cast<const Transfer*>(userData);
    return transfer->cancel != nullptr && transfer->cancel->load() ? 1 : 0;
}

// Made only once the library is loaded.
struct EasyDeleter {
    void operator()(CURL* handle) const { CurlLibrary::get()->easyCleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { CurlLibrary::get()->slistFreeAll(list); }
};

Answer::Failure failureOf(CURLcode code, const Transfer& transfer) {
    // Tested before the code, because a stop in collect() reaches libcurl as a write error and
    // would otherwise count as other.
    if (transfer.overflowed) return Answer::Failure::tooLarge;
    switch (code) {
        case CURLE_OK:
            return Answer::Failure::none;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
            return Answer::Failure::cannotConnect;
        case CURLE_OPERATION_TIMEDOUT:
            return Answer::Failure::timedOut;
        case CURLE_ABORTED_BY_CALLBACK:
            return Answer::Failure::cancelled;
        default:
            return Answer::Failure::other;
    }
}

Answer perform(const std::string& url, const std::string* postBody, const Limits& limits) {
    Answer answer;
    // Tested before the library is loaded, so a request made during shutdown costs nothing.
    if (limits.cancel != nullptr && limits.cancel->load()) {
        answer.failure = Answer::Failure::cancelled;
        answer.detail = "cancelled";
        return answer;
    }
    const CurlLibrary* curl = CurlLibrary::get();
    if (curl == nullptr) {
        answer.failure = Answer::Failure::other;
        answer.detail = kCurlMissing;
        return answer;
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl->easyInit());
    if (!easy) {
        answer.failure = Answer::Failure::other;
        answer.detail = "cannot start an HTTP request";
        return answer;
    }
    Transfer transfer;
    transfer.maxBytes = limits.maxResponseBytes;
    transfer.cancel = limits.cancel;
    char errorText[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, ListDeleter> headers;

    CURL* handle = easy.get();
    curl->easySetopt(handle, CURLOPT_URL, url.c_str());
    curl->easySetopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl->easySetopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // "*" matches every host, so a proxy set in the environment is not used.
    curl->easySetopt(handle, CURLOPT_NOPROXY, "*");
    curl->easySetopt(handle, CURLOPT_OPENSOCKETFUNCTION, openLoopbackSocket);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl->easySetopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl->easySetopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(limits.connectTimeout.count()));
    curl->easySetopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.totalTimeout.count()));
    // Stops an answer whose announced length is over the cap before its body is read; collect()
    // covers one that announces no length.
    curl->easySetopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(limits.maxResponseBytes));
    curl->easySetopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl->easySetopt(handle, CURLOPT_WRITEDATA, &transfer);
    // libcurl calls the progress callback only while this is off, so cancelling depends on it.
    curl->easySetopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl->easySetopt(handle, CURLOPT_XFERINFOFUNCTION, checkCancel);
    curl->easySetopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl->easySetopt(handle, CURLOPT_ERRORBUFFER, errorText);
    if (postBody != nullptr) {
        curl_slist* list = curl->slistAppend(nullptr, "Content-Type: application/json");
        // Sends the body at once instead of waiting for a "100 Continue" some servers never send.
        list = curl->slistAppend(list, "Expect:");
        // libcurl keeps a pointer to the list, so it is owned here until perform() returns.
        headers.reset(list);
        curl->easySetopt(handle, CURLOPT_HTTPHEADER, list);
        // The body is not copied either: the caller's string has to stay unchanged until the
        // transfer ends. The explicit size spares libcurl from looking for a terminating zero.
        curl->easySetopt(handle, CURLOPT_POSTFIELDS, postBody->data());
        curl->easySetopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(postBody->size()));
    }

    const CURLcode code = curl->easyPerform(handle);
    answer.failure = failureOf(code, transfer);
    // When libcurl itself stops at the announced length, collect() has set no flag and failureOf()
    // has answered other.
    if (code == CURLE_FILESIZE_EXCEEDED) answer.failure = Answer::Failure::tooLarge;
    if (answer.failure != Answer::Failure::none) {
        // libcurl's message for this request is more specific, but it can be empty; the general
        // text for the code then stands in.
        answer.detail = errorText[0] != '\0' ? errorText : curl->easyStrerror(code);
        return answer;
    }
    curl->easyGetinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.body = std::move(transfer.body);
    return answer;
}

}  // namespace

Answer get(const std::string& url, const Limits& limits) {
    return perform(url, nullptr, limits);
}

Answer postJson(const std::string& url, const std::string& body, const Limits& limits) {
    return perform(url, &body, limits);
}

std::atomic<bool>& processCancelFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

// Returns without waiting: a running request notices the flag at its next checkCancel().
void cancelAll() {
    processCancelFlag().store(true);
}

}  // namespace tolvin::LocalModelHttp
