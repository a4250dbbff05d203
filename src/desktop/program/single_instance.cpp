#include "desktop/program/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <thread>

#include "base/files/file_system.h"

namespace tolvin::shellapp {
namespace {

constexpr const char* kRaiseRequest = "raise\n";
constexpr const char* kTaken = "ok\n";
constexpr const char* kRefused = "no\n";
constexpr auto kAnswerWait = std::chrono::milliseconds(1000);
constexpr auto kRetryPause = std::chrono::milliseconds(100);

}  // namespace

SingleInstance::SingleInstance(std::string runtimeFolder)
    : runtimeFolder_(std::move(runtimeFolder)),
      socketPath_(QString::fromStdString(joinPath(runtimeFolder_, kSocketName))) {}

SingleInstance::~SingleInstance() = default;

SingleInstance::Launch SingleInstance::start(std::function<bool()> onRaiseRequested,
                                             std::chrono::milliseconds bound) {
    setRaiseHandler(std::move(onRaiseRequested));
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (claim()) return Launch::first;
        if (askRunningInstanceToRaise(kAnswerWait)) return Launch::raisedOther;
        if (std::chrono::steady_clock::now() >= deadline) return Launch::noAnswer;
        std::this_thread::sleep_for(kRetryPause);
    }
}

bool SingleInstance::claim() {
    if (lock_) return true;
    std::stop_source noWait;
    noWait.request_stop();
    ExclusiveFileLock lock = ExclusiveFileLock::acquire(
        joinPath(runtimeFolder_, kLockName), std::chrono::nanoseconds(0), noWait.get_token(), 0600);
    if (!lock.held()) return false;
    lock_.emplace(std::move(lock));
    listen();
    return true;
}

void SingleInstance::listen() {
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is ours, so whatever socket file is there was left by a process that ended.
    QLocalServer::removeServer(socketPath_);
    // Without the socket later launches cannot reach this one; they then wait for it to end.
    if (!server_->listen(socketPath_)) return;
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            const auto answer = [this, socket] {
                if (!socket->canReadLine()) return;
                const bool raise = socket->readLine().trimmed() == "raise";
                const bool taken = raise && onRaiseRequested_ && onRaiseRequested_();
                socket->write(taken ? kTaken : kRefused);
                socket->flush();
            };
            connect(socket, &QLocalSocket::readyRead, this, answer);
            answer();  // the request may have come with the connection
        }
    });
}

bool SingleInstance::askRunningInstanceToRaise(std::chrono::milliseconds answerWait) const {
    const int waitMs = static_cast<int>(answerWait.count());
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(waitMs)) return false;
    socket.write(kRaiseRequest);
    if (!socket.waitForBytesWritten(waitMs)) return false;
    // Written is not taken: a running one in its quit wait reads nothing and then ends.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(waitMs)) return false;
    }
    return socket.readLine() == kTaken;
}

}  // namespace tolvin::shellapp
