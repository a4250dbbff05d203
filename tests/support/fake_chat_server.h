#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests of code that talks
// to a local model server. Each connection carries one request and is answered by the test's
// handler on a thread of its own, then closed. Every request is kept for the test to inspect.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvin::testing {

class FakeChatServer {
  public:
    struct Request {
        std::string method;
        std::string path;
        std::string body;
    };
    struct Response {
        Response(int status = 200, std::string body = {}) : status(status), body(std::move(body)) {}
        // Bytes sent as they are, without a status line or headers.
        static Response rawBytes(std::string bytes) {
            Response response;
            response.raw = std::move(bytes);
            return response;
        }
        // Keeps the connection open without a word until the client gives up.
        static Response silence() {
            Response response;
            response.neverAnswer = true;
            return response;
        }

        int status = 200;
        std::string body;
        std::string headers;  // more header lines, each ended by "\r\n"
        std::string raw;
        bool neverAnswer = false;
    };
    using Handler = std::function<Response(const Request&)>;

    // Answers every request with 404 until a handler is set.
    FakeChatServer();
    ~FakeChatServer();
    FakeChatServer(const FakeChatServer&) = delete;
    FakeChatServer& operator=(const FakeChatServer&) = delete;

    void setHandler(Handler handler);
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<Request> requests() const;
    std::vector<Request> requestsTo(const std::string& path) const;

  private:
    void acceptLoop();
    void serve(int connection);
    Handler handler() const;

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<Request> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// A port on 127.0.0.1 that refuses connections for the object's life: bound, never listening.
class ClosedPort {
  public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    int socket_ = -1;
    int port_ = 0;
};

}  // namespace tolvin::testing
