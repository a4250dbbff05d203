#include "platform/idle/system_hid_idle_source.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "support/own_display.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

TEST(SystemHIDIdleSourceTest, NoReachableDisplayAnswersZero) {
    // A display number no server listens on, and a malformed name: both answer 0, never fail.
    EXPECT_EQ(SystemHIDIdleSource(":4711").idleSeconds(), 0);
    EXPECT_EQ(SystemHIDIdleSource("no-such-host.invalid:0").idleSeconds(), 0);
}

TEST(SystemHIDIdleSourceTest, UnsetDisplayAnswersZero) {
    const char* saved = std::getenv("DISPLAY");
    const std::string kept = saved ? saved : "";
    ::unsetenv("DISPLAY");
    EXPECT_EQ(SystemHIDIdleSource().idleSeconds(), 0);
    if (saved) ::setenv("DISPLAY", kept.c_str(), 1);
}

// A display reached over TCP on this machine that passes one client's connection setup through
// to the server, then cuts the connection at the client's first request: the server going away
// while a client talks to it.
class CuttingRelay {
  public:
    explicit CuttingRelay(std::string serverSocket) : serverSocket_(std::move(serverSocket)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        for (int display = 100; display < 200; ++display) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(6000 + display));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(listener_, 1) == 0) {
                display_ = display;
                listening_ = true;
                break;
            }
        }
        relay_ = std::thread([this] { relayOneClient(); });
    }
    ~CuttingRelay() {
        ::shutdown(listener_, SHUT_RDWR);
        relay_.join();
        ::close(listener_);
    }

    bool listening() const { return listening_; }
    std::string displayName() const { return "127.0.0.1:" + std::to_string(display_); }

  private:
    void relayOneClient() {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, serverSocket_.c_str(), sizeof address.sun_path - 1);
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            pass(client, server);
        }
        ::close(server);
        ::close(client);
    }

    static void pass(int client, int server) {
        bool setupAnswered = false;
        char bytes[65536];
        for (;;) {
            pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(ends, 2, 10000) <= 0) return;
            if (ends[0].revents != 0) {
                const ssize_t got = ::read(client, bytes, sizeof bytes);
                if (got <= 0 || setupAnswered) return;  // the first request: cut
                if (::write(server, bytes, static_cast<std::size_t>(got)) != got) return;
            }
            if (ends[1].revents != 0) {
                const ssize_t got = ::read(server, bytes, sizeof bytes);
                if (got <= 0 || ::write(client, bytes, static_cast<std::size_t>(got)) != got) {
                    return;
                }
                setupAnswered = true;
            }
        }
    }

    std::string serverSocket_;
    int listener_ = -1;
    int display_ = 0;
    bool listening_ = false;
    std::thread relay_;
};

// The engine asks once a tick, so a server that ends at a log-out can end while it asks: the
// answer is then 0, and the program goes on (to take the road of its own quit).
TEST(SystemHIDIdleSourceTest, AServerAnswersItsIdleTimeAndOneGoneMidCallAnswersZero) {
    if (!testing::OwnDisplay::available()) GTEST_SKIP() << "no Xvfb";
    const testing::TempDir dir;
    testing::OwnDisplay display(dir.str());
    ::usleep(200000);  // the server counts idle time from its start
    EXPECT_GT(SystemHIDIdleSource(display.name()).idleSeconds(), 0);
    EXPECT_EXIT(
        {
            const CuttingRelay relay(display.socketPath());
            if (!relay.listening()) std::_Exit(3);
            const double idle = SystemHIDIdleSource(relay.displayName()).idleSeconds();
            std::_Exit(idle == 0 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tolvin
