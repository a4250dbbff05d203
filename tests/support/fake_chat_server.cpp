#include "support/fake_chat_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace tolvin::testing {
namespace {

constexpr int kPollMilliseconds = 20;

int boundLoopbackSocket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind");
    }
    port = ntohs(address.sin_port);
    return fd;
}

bool readable(int fd, const std::atomic<bool>& stopping) {
    pollfd entry{fd, POLLIN, 0};
    while (!stopping.load()) {
        const int ready = ::poll(&entry, 1, kPollMilliseconds);
        if (ready > 0) return true;
        if (ready < 0) return false;
    }
    return false;
}

void sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;  // the client went away
        sent += static_cast<std::size_t>(n);
    }
}

std::string headerValue(const std::string& head, const std::string& lowerName) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lower.find("\r\n" + lowerName + ":");
    if (at == std::string::npos) return {};
    const std::size_t start = at + lowerName.size() + 3;
    std::string value = head.substr(start, head.find("\r\n", start) - start);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    return value;
}

// Reads one request; false when the client closes or the server stops first.
bool readRequest(int fd, const std::atomic<bool>& stopping, FakeChatServer::Request& request) {
    std::string data;
    char buffer[65536];
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = 0;
    bool continued = false;
    while (true) {
        if (headEnd == std::string::npos) {
            headEnd = data.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const std::string head = data.substr(0, headEnd);
                const std::string length = headerValue(head, "content-length");
                wanted = headEnd + 4 + (length.empty() ? 0 : std::stoul(length));
                const std::size_t firstSpace = head.find(' ');
                request.method = head.substr(0, firstSpace);
                request.path =
                    head.substr(firstSpace + 1, head.find(' ', firstSpace + 1) - firstSpace - 1);
                if (!continued && headerValue(head, "expect") == "100-continue") {
                    sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
                    continued = true;
                }
            }
        }
        if (headEnd != std::string::npos && data.size() >= wanted) {
            request.body = data.substr(headEnd + 4, wanted - headEnd - 4);
            return true;
        }
        if (!readable(fd, stopping)) return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

FakeChatServer::FakeChatServer() {
    listener_ = boundLoopbackSocket(port_);
    if (::listen(listener_, 16) != 0) {
        ::close(listener_);
        throw std::runtime_error("listen");
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeChatServer::~FakeChatServer() {
    stopping_.store(true);
    acceptor_.join();
    for (std::thread& connection : connections_) connection.join();
    ::close(listener_);
}

void FakeChatServer::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

FakeChatServer::Handler FakeChatServer::handler() const {
    std::lock_guard lock(mutex_);
    return handler_;
}

std::vector<FakeChatServer::Request> FakeChatServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<FakeChatServer::Request> FakeChatServer::requestsTo(const std::string& path) const {
    std::vector<Request> matching;
    for (const Request& request : requests()) {
        if (request.path == path) matching.push_back(request);
    }
    return matching;
}

void FakeChatServer::acceptLoop() {
    while (readable(listener_, stopping_)) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, connection] {
            serve(connection);
            ::close(connection);
        });
    }
}

void FakeChatServer::serve(int connection) {
    Request request;
    if (!readRequest(connection, stopping_, request)) return;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    const Handler answer = handler();
    const Response response = answer ? answer(request) : Response{404, R"({"error":"not found"})"};
    if (response.neverAnswer) {
        // Wait until the client hangs up or the server stops.
        char byte;
        while (readable(connection, stopping_) && ::recv(connection, &byte, 1, 0) > 0) {
        }
        return;
    }
    if (!response.raw.empty()) {
        sendAll(connection, response.raw);
        return;
    }
    sendAll(connection, "HTTP/1.1 " + std::to_string(response.status) + " " +
                            reasonPhrase(response.status) +
                            "\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(response.body.size()) + "\r\nConnection: close\r\n" +
                            response.headers + "\r\n" + response.body);
}

ClosedPort::ClosedPort() : socket_(boundLoopbackSocket(port_)) {}

ClosedPort::~ClosedPort() {
    ::close(socket_);
}

}  // namespace tolvin::testing
