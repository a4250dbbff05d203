#pragma once

// One running application per user. The first launch holds an exclusive lock in the runtime
// folder for its whole life and listens on a local socket beside it; a later launch asks it
// there to bring its desk forward and ends once it has answered. A running one that does not
// answer (it is quitting, its main thread in the quit wait) is waited for: the later launch
// then starts in its place instead of ending with nothing on screen.

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/files/file_lock.h"

class QLocalServer;

namespace tolvin::shellapp {

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* kSocketName = "tolvin.instance";
    static constexpr const char* kLockName = "tolvin.instance.lock";

    enum class Launch {
        first,        // this process is the one instance and listens
        raisedOther,  // the running one will bring its desk forward: end this launch
        noAnswer,     // another one holds the lock and did not answer in time
    };

    // `runtimeFolder` must be this user's private runtime folder.
    explicit SingleInstance(std::string runtimeFolder);
    ~SingleInstance() override;

    // Becomes the one instance or asks the running one to raise its desk, trying both until
    // one succeeds or `bound` has passed. `onRaiseRequested` answers at once whether the request
    // is taken (false while quitting) and leaves the work for later; it is called on this
    // thread's event loop.
    Launch start(std::function<bool()> onRaiseRequested,
                 std::chrono::milliseconds bound = std::chrono::seconds(10));

    // The parts of start(), for tests: take the lock and listen without waiting; ask the
    // holder once, waiting up to `answerWait` for its answer.
    bool claim();
    bool askRunningInstanceToRaise(std::chrono::milliseconds answerWait) const;
    void setRaiseHandler(std::function<bool()> onRaiseRequested) {
        onRaiseRequested_ = std::move(onRaiseRequested);
    }

  private:
    void listen();

    std::string runtimeFolder_;
    QString socketPath_;
    std::optional<ExclusiveFileLock> lock_;
    std::unique_ptr<QLocalServer> server_;
    std::function<bool()> onRaiseRequested_;
};

}  // namespace tolvin::shellapp
