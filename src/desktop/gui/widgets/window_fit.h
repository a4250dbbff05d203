#pragma once

// Window sizes that fit the screen: on a scaled screen a window's minimum or default size in
// device-independent pixels can be taller or wider than the screen itself, which would leave
// part of the window, and its title bar, out of reach. Each is held to the screen's available
// area less room for the window manager's frame; what no longer fits scrolls.

#include <QSize>

class QRect;
class QWidget;

namespace tolvin::shellapp::WindowFit {

// The largest outer size a window may take on the screen it opens on.
QSize available(const QWidget& window);

// Sets the minimum to `minimum` and the size to `size`, each held to `available`.
void apply(QWidget& window, QSize size, QSize minimum);

// `geometry` with its size held to what the window may take, keeping its top left corner.
QRect fitted(const QWidget& window, const QRect& geometry);

}  // namespace tolvin::shellapp::WindowFit
