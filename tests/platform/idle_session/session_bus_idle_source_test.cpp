// The session's idle count asked over D-Bus in its order, of stand-ins for the session's
// services on a private bus the test starts, with the X server's count as the last resort.

#include "platform/idle/session_bus_idle_source.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executable_search.h"
#include "base/whole_file.h"
#include "support/background_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tolvin::testing {
namespace {

using namespace std::chrono_literals;

// Stands for the X server's count.
class FixedIdle final : public HIDIdleSource {
  public:
    double idleSeconds() const override { return 77.0; }
};

// One idle-time method of one service: answers the given value, or an error when it has none
// (as GNOME's screen saver answers its idle-time call).
class StandInService final : public QDBusVirtualObject {
  public:
    StandInService(QString interface, QString method, std::optional<QVariant> answer)
        : interface_(std::move(interface)),
          method_(std::move(method)),
          answer_(std::move(answer)) {}

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != interface_ || message.member() != method_) return false;
        connection.send(answer_ ? message.createReply(*answer_)
                                : message.createErrorReply(QDBusError::NotSupported,
                                                           "This method is not implemented"));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

  private:
    QString interface_;
    QString method_;
    std::optional<QVariant> answer_;
};

struct Offer {
    const char* service;
    const char* path;
    const char* interface;
    const char* method;
    std::optional<QVariant> answer;
};

Offer mutter(std::optional<QVariant> answer) {
    return {"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
            "org.gnome.Mutter.IdleMonitor", "GetIdletime", std::move(answer)};
}
Offer screenSaver(std::optional<QVariant> answer) {
    return {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
            "org.freedesktop.ScreenSaver", "GetSessionIdleTime", std::move(answer)};
}

// The services of one case, on a connection of their own that takes the names with it when it
// goes.
class StandIns {
  public:
    StandIns(const std::string& busAddress, const std::vector<Offer>& offers)
        : name_(QString("stand-ins-%1").arg(++count_)) {
        QDBusConnection bus =
            QDBusConnection::connectToBus(QString::fromStdString(busAddress), name_);
        EXPECT_TRUE(bus.isConnected());
        for (const Offer& offer : offers) {
            services_.push_back(
                std::make_unique<StandInService>(offer.interface, offer.method, offer.answer));
            EXPECT_TRUE(bus.registerService(offer.service));
            EXPECT_TRUE(bus.registerVirtualObject(offer.path, services_.back().get(),
                                                  QDBusConnection::SingleNode));
        }
    }
    ~StandIns() { QDBusConnection::disconnectFromBus(name_); }

  private:
    static inline int count_ = 0;
    QString name_;
    std::vector<std::unique_ptr<StandInService>> services_;
};

class SessionBusIdleSourceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "platform_idle_session_tests";
        static char* argv[] = {name, nullptr};
        application_ = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete application_;
        application_ = nullptr;
    }

    // A private session bus: the daemon prints its address as its first line.
    SessionBusIdleSourceTest() {
        const std::optional<std::string> daemon =
            findExecutableOnPath("dbus-daemon", "/usr/bin:/bin");
        if (!daemon) throw std::runtime_error("dbus-daemon is not installed (package dbus)");
        bus_.emplace(*daemon,
                     std::vector<std::string>{"--session", "--nofork", "--print-address=1"},
                     std::vector<std::string>{"PATH=/usr/bin:/bin"}, dir_.str() + "/bus.out",
                     dir_.str() + "/bus.err");
        const std::string output = dir_.str() + "/bus.out";
        EXPECT_TRUE(waitUntil([&] { return readWholeFile(output).value_or("").ends_with('\n'); }));
        address_ = readWholeFile(output).value_or("");
        address_ = address_.substr(0, address_.find('\n'));
    }

    // Asked from a thread of its own while this one runs the event loop, as the engine's
    // thread asks while the application's main thread runs.
    double idleSeconds(const std::vector<Offer>& offers) {
        const StandIns standIns(address_, offers);
        const SessionBusIdleSource source(std::make_unique<FixedIdle>(), address_);
        auto answer = std::async(std::launch::async, [&] { return source.idleSeconds(); });
        while (answer.wait_for(1ms) != std::future_status::ready) {
            QCoreApplication::processEvents();
        }
        return answer.get();
    }

    TempDir dir_;
    std::optional<BackgroundProcess> bus_;
    std::string address_;
    static inline QCoreApplication* application_ = nullptr;
};

TEST_F(SessionBusIdleSourceTest, AsksMutterThenTheScreenSaverThenTheXServer) {
    const QVariant mutterMs = QVariant::fromValue<qulonglong>(4'250);
    const QVariant screenSaverMs = QVariant::fromValue<uint>(9'000);
    struct Case {
        const char* name;
        std::vector<Offer> offers;
        double expected;
    };
    const std::vector<Case> cases{
        {"both answer: Mutter's count", {mutter(mutterMs), screenSaver(screenSaverMs)}, 4.25},
        {"no Mutter: the screen saver's", {screenSaver(screenSaverMs)}, 9.0},
        {"Mutter answers an error", {mutter(std::nullopt), screenSaver(screenSaverMs)}, 9.0},
        {"Mutter answers text", {mutter(QVariant("4250")), screenSaver(screenSaverMs)}, 9.0},
        {"the screen saver answers an error (GNOME)", {screenSaver(std::nullopt)}, 77.0},
        {"no service: the X server's", {}, 77.0},
    };
    for (const Case& c : cases) EXPECT_EQ(idleSeconds(c.offers), c.expected) << c.name;
}

TEST_F(SessionBusIdleSourceTest, NoBusAsksTheXServer) {
    const SessionBusIdleSource source(std::make_unique<FixedIdle>(),
                                      "unix:path=" + dir_.str() + "/no-bus-here");
    EXPECT_EQ(source.idleSeconds(), 77.0);
}

}  // namespace
}  // namespace tolvin::testing
