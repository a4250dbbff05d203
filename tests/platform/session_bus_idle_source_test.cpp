// The session's idle count asked over D-Bus in its order, of stand-ins for the session's
// services on a private bus the test starts, with the X server's count as the last resort.

#include "platform/idle/session_bus_idle_source.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/processes/executable_search.h"
#include "base/files/whole_file.h"
#include "support/background_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tolvin::testing {
namespace {

using namespace std::chrono_literals;

constexpr double kXServerSeconds = 77.0;

// Stands for the X server's count.
class FixedIdle final : public HIDIdleSource {
  public:
    double idleSeconds() const override { return kXServerSeconds; }
};

// How a stand-in answers its idle-time call.
enum class Reply { Unsigned64, Unsigned32, Text, Error, Never };

struct Answer {
    Reply reply;
    std::uint64_t milliseconds = 0;
};

struct Offer {
    const char* service;
    const char* path;
    const char* interface;
    const char* method;
    Answer answer;
};

Offer mutter(Answer answer) {
    return {"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
            "org.gnome.Mutter.IdleMonitor", "GetIdletime", answer};
}
Offer screenSaver(Answer answer) {
    return {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
            "org.freedesktop.ScreenSaver", "GetSessionIdleTime", answer};
}

int answerCall(sd_bus_message* call, void* userdata, sd_bus_error*) {
    const Offer& offer = *static_cast<const Offer*>(userdata);
    if (!sd_bus_message_is_method_call(call, offer.interface, offer.method)) return 0;
    const std::uint64_t ms = offer.answer.milliseconds;
    switch (offer.answer.reply) {
        case Reply::Unsigned64:
            return sd_bus_reply_method_return(call, "t", ms);
        case Reply::Unsigned32:
            return sd_bus_reply_method_return(call, "u", static_cast<std::uint32_t>(ms));
        case Reply::Text:
            return sd_bus_reply_method_return(call, "s", std::to_string(ms).c_str());
        case Reply::Error:  // as GNOME's screen saver answers its idle-time call
            return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_NOT_SUPPORTED,
                                              "This method is not implemented");
        case Reply::Never:
            return 1;
    }
    return 0;
}

// The services of one case on a connection of their own, served from a thread until the
// object goes; the names are released before, so the next case's bus holds none of them.
class StandIns {
  public:
    StandIns(const std::string& busAddress, std::vector<Offer> offers)
        : offers_(std::move(offers)) {
        EXPECT_GE(sd_bus_new(&bus_), 0);
        EXPECT_GE(sd_bus_set_address(bus_, busAddress.c_str()), 0);
        EXPECT_GE(sd_bus_set_bus_client(bus_, 1), 0);
        EXPECT_GE(sd_bus_start(bus_), 0);
        for (Offer& offer : offers_) {
            EXPECT_GE(sd_bus_add_object(bus_, nullptr, offer.path, answerCall, &offer), 0);
            EXPECT_GE(sd_bus_request_name(bus_, offer.service, 0), 0) << offer.service;
        }
        serving_ = std::jthread([bus = bus_](std::stop_token stop) {
            while (!stop.stop_requested()) {
                const int processed = sd_bus_process(bus, nullptr);
                if (processed < 0) return;
                if (processed == 0) sd_bus_wait(bus, 10'000);
            }
        });
    }
    ~StandIns() {
        serving_.request_stop();
        serving_.join();
        for (const Offer& offer : offers_) sd_bus_release_name(bus_, offer.service);
        sd_bus_flush_close_unref(bus_);
    }
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;

  private:
    std::vector<Offer> offers_;
    sd_bus* bus_ = nullptr;
    std::jthread serving_;
};

// A private session bus at a fixed address in a temporary folder, so that it can be started
// again at the same address.
class SessionBusIdleSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        daemon_ = findExecutableOnPath("dbus-daemon", "/usr/bin:/bin");
        if (!daemon_) GTEST_SKIP() << "dbus-daemon is not installed (package dbus)";
        startBus();
    }

    // The daemon prints its address once it listens.
    void startBus() {
        bus_.reset();
        const std::string output = dir_.str() + "/bus.out";
        bus_.emplace(*daemon_,
                     std::vector<std::string>{"--session", "--nofork", "--address=" + address_,
                                              "--print-address=1"},
                     std::vector<std::string>{"PATH=/usr/bin:/bin"}, output,
                     dir_.str() + "/bus.err");
        ASSERT_TRUE(waitUntil([&] { return readWholeFile(output).value_or("").ends_with('\n'); }));
    }

    double idleSeconds(const std::vector<Offer>& offers) {
        const StandIns standIns(address_, offers);
        return SessionBusIdleSource(std::make_unique<FixedIdle>(), address_).idleSeconds();
    }

    TempDir dir_;
    std::string address_ = "unix:path=" + dir_.str() + "/bus";
    std::optional<std::string> daemon_;
    std::optional<BackgroundProcess> bus_;
};

TEST_F(SessionBusIdleSourceTest, AsksMutterThenTheScreenSaverThenTheXServer) {
    const Answer mutterMs{Reply::Unsigned64, 4'250};
    const Answer screenSaverMs{Reply::Unsigned32, 9'000};
    const Answer error{Reply::Error};
    struct Case {
        const char* name;
        std::vector<Offer> offers;
        double expected;
    };
    const std::vector<Case> cases{
        {"both answer: Mutter's count", {mutter(mutterMs), screenSaver(screenSaverMs)}, 4.25},
        {"no Mutter: the screen saver's", {screenSaver(screenSaverMs)}, 9.0},
        {"Mutter answers an error", {mutter(error), screenSaver(screenSaverMs)}, 9.0},
        {"Mutter answers text", {mutter({Reply::Text, 4'250}), screenSaver(screenSaverMs)}, 9.0},
        {"the screen saver answers an error (GNOME)", {screenSaver(error)}, kXServerSeconds},
        {"no service: the X server's", {}, kXServerSeconds},
    };
    for (const Case& c : cases) EXPECT_EQ(idleSeconds(c.offers), c.expected) << c.name;
}

// The library's own wait is many seconds; the engine's tick must not wait that long.
TEST_F(SessionBusIdleSourceTest, AServiceThatNeverAnswersIsGivenUpOnWithinTheTimeout) {
    const Answer never{Reply::Never};
    struct Case {
        const char* name;
        std::vector<Offer> offers;
        double expected;
    };
    const std::vector<Case> cases{
        {"Mutter never answers: the screen saver's",
         {mutter(never), screenSaver({Reply::Unsigned32, 9'000})},
         9.0},
        {"neither answers: the X server's", {mutter(never), screenSaver(never)}, kXServerSeconds},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(idleSeconds(c.offers), c.expected) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.name;
    }
}

TEST_F(SessionBusIdleSourceTest, ABusThatWentAwayIsConnectedAgain) {
    const SessionBusIdleSource source(std::make_unique<FixedIdle>(), address_);
    {
        const StandIns standIns(address_, {mutter({Reply::Unsigned64, 4'250})});
        EXPECT_EQ(source.idleSeconds(), 4.25);
    }
    startBus();
    const StandIns standIns(address_, {mutter({Reply::Unsigned64, 1'500})});
    EXPECT_EQ(source.idleSeconds(), 1.5);
}

// A socket that takes the connection and never says a word, as a hung bus daemon does.
TEST_F(SessionBusIdleSourceTest, ABusThatNeverGreetsIsGivenUpOnWithinTheTimeout) {
    const std::string path = dir_.str() + "/silent-bus";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un socketAddress{};
    socketAddress.sun_family = AF_UNIX;
    std::strncpy(socketAddress.sun_path, path.c_str(), sizeof(socketAddress.sun_path) - 1);
    ASSERT_EQ(
        ::bind(listener, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof(socketAddress)),
        0);
    ASSERT_EQ(::listen(listener, 4), 0);

    const SessionBusIdleSource source(std::make_unique<FixedIdle>(), "unix:path=" + path);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(source.idleSeconds(), kXServerSeconds);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ::close(listener);
}

// No session bus at all, as under a bare tty or in the desktop tests: the X server's count,
// and nothing said.
TEST(SessionBusIdleSourceNoBusTest, NoSessionBusAsksTheXServer) {
    const TempDir runtime;
    const ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.str());
    struct Case {
        const char* name;
        const char* address;
    };
    const std::vector<Case> cases{
        {"unset, no bus in the runtime folder", nullptr},
        {"an address that names no transport", "disabled:"},
        {"nothing listens there", "unix:path=/nonexistent/bus"},
    };
    for (const Case& c : cases) {
        const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(SessionBusIdleSource(std::make_unique<FixedIdle>()).idleSeconds(),
                  kXServerSeconds)
            << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
    }
}

}  // namespace
}  // namespace tolvin::testing
