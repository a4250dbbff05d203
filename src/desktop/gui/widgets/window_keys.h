#pragma once

// The keys every window of the process answers: Esc and Ctrl+W close it, Ctrl+Q quits the
// application the way its menu does. A window whose only button closes it (about, the legal
// documents) also closes with Enter.

#include <functional>

class QWidget;

namespace tolvin::shellapp {

namespace WindowKeys {

enum class Enter { ignored, closes };

// What Ctrl+Q does; set once by the program. Until then Ctrl+Q quits the event loop.
void setQuit(std::function<void()> quit);

void install(QWidget& window, Enter enter = Enter::ignored);

}  // namespace WindowKeys

}  // namespace tolvin::shellapp
