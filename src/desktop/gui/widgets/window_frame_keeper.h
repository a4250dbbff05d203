#pragma once

// Keeps a window's frame between runs under a name in the user defaults: applied when the
// keeper is made (else, or when it lies on no screen, the window is centred), stored after a move
// or a resize settles, when the window closes and whenever asked.

#include <QObject>
#include <QRect>
#include <QTimer>
#include <optional>
#include <string>

#include "base/places/user_defaults.h"

class QWidget;

namespace tolvin::shellapp {

class WindowFrameKeeper : public QObject {
    Q_OBJECT

  public:
    WindowFrameKeeper(QWidget& window, std::string name, UserDefaults defaults);

    void saveNow();
    const std::string& name() const { return name_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget& window_;
    std::string name_;
    UserDefaults defaults_;
    // A drag or a resize sends many events; the frame is stored once it comes to rest.
    QTimer settle_;
};

// Centres `window` on the screen it is on, or the primary screen.
void centreOnScreen(QWidget& window);

// The frame stored under `name`, fitted to the screen, when it lies at least partly on a screen
// and is not much smaller than the window's size when asked, which is its default here: a
// frame saved on a smaller screen is not one to reopen at.
std::optional<QRect> restorableFrame(const QWidget& window, const std::string& name,
                                     const UserDefaults& defaults);

// Sets `window` to its restorable frame, else centres it at the size it has.
void restoreFrameOrCentre(QWidget& window, const std::string& name,
                          const UserDefaults& defaults);

}  // namespace tolvin::shellapp
