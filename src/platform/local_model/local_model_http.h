#pragma once

// One HTTP request to a local model server, through libcurl, with the limits a caller can rely
// on: a connect and a total time limit, a cap on the answer's size, and a cancel flag checked
// while the request runs so that a shutdown is never held up by a slow model. Every request
// goes straight to a loopback address: proxies are never used, redirects never followed, and
// a socket to any other address is refused before it connects.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

namespace tolvin::LocalModelHttp {

struct Limits {
    std::chrono::milliseconds connectTimeout{500};
    std::chrono::milliseconds totalTimeout{std::chrono::minutes(10)};
    std::size_t maxResponseBytes = 8u << 20;
    // Raised: requests in flight end at once and new ones fail without being sent.
    const std::atomic<bool>* cancel = nullptr;
};

struct Answer {
    enum class Failure {
        none,           // an HTTP answer arrived (any status)
        cannotConnect,  // nothing listens there
        timedOut,
        tooLarge,  // the answer passed maxResponseBytes
        cancelled,
        other,  // not HTTP, a broken connection, a refused address
    };
    Failure failure = Failure::none;
    long status = 0;
    std::string body;
    std::string detail;  // a failure's description, from libcurl

    bool ok() const { return failure == Failure::none && status >= 200 && status < 300; }
};

Answer get(const std::string& url, const Limits& limits);
// POSTs a JSON body.
Answer postJson(const std::string& url, const std::string& body, const Limits& limits);

// The flag that `cancelAll` raises; the default for every runner.
std::atomic<bool>& processCancelFlag();
// Ends every request of this process in flight and refuses new ones (for shutdown).
void cancelAll();

}  // namespace tolvin::LocalModelHttp
