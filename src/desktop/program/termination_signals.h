#pragma once

// A log-out or a kill sends SIGTERM (a terminal SIGINT or SIGHUP): the application then ends
// through its event loop, so that the termination steps run as for any other quit, without
// the deliberate-quit marker.

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace tolvin::shellapp {

class TerminationSignals : public QObject {
    Q_OBJECT
  public:
    // Installs the handlers; each signal then calls `terminate` on the main thread. One object
    // at a time: a second made while the first lives installs nothing. Its end restores what
    // the signals did before.
    explicit TerminationSignals(std::function<void()> terminate);
    ~TerminationSignals() override;

  private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tolvin::shellapp
