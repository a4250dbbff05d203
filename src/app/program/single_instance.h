#pragma once

// One running application per user: the first launch listens on a local socket in the runtime
// folder; a later launch finds it there, asks it to bring its desk forward and ends.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

namespace tolvin::shellapp {

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* kSocketName = "tolvin.instance";
    static constexpr const char* kRaiseMessage = "raise\n";

    explicit SingleInstance(QString socketPath);
    ~SingleInstance() override;

    // True when another instance answered and was asked to raise its desk.
    bool askRunningInstanceToRaise(int timeoutMs = 1000) const;
    // Listens for later launches, replacing a socket file left by a process that ended
    // without removing it. False when listening fails (the application then runs anyway).
    bool listen(std::function<void()> onRaiseRequested);

  private:
    QString socketPath_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> onRaiseRequested_;
};

}  // namespace tolvin::shellapp
