#pragma once

// The application's icon, carried inside the program so that every window shows it in the
// task bar and the window switcher, installed or run from a build folder alike.

#include <QIcon>

namespace tolvin::shellapp {

QIcon applicationIcon();

}  // namespace tolvin::shellapp
