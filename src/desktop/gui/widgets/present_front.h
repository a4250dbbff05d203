#pragma once

// How every window of the application is brought forward when it is asked for: from the tray,
// its menu, the dropdown's doors or a second launch.

class QWidget;

namespace tolvin::shellapp {

// Restores the window when it is minimised, then shows it, raises it and activates it. Showing
// and raising alone leave a minimised window iconic.
void presentFront(QWidget& window);

}  // namespace tolvin::shellapp
