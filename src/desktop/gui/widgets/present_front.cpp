#include "desktop/gui/widgets/present_front.h"

#include <QWidget>

namespace tolvin::shellapp {

void presentFront(QWidget& window) {
    if (window.windowState() & Qt::WindowMinimized) {
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    }
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace tolvin::shellapp
