#pragma once

// A web page that nobody sees costs nothing: while its view is hidden the page is frozen (no
// timers, no scripts, no compositing), and it is active again as soon as the view shows.

class QWebEnginePage;

namespace tolvin::shellapp::PageLifecycle {

// From the view's next showing or hiding on, for as long as the page lives.
void freezeWhileHidden(QWebEnginePage& page);

}  // namespace tolvin::shellapp::PageLifecycle
