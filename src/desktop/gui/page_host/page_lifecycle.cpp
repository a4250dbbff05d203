#include "desktop/gui/page_host/page_lifecycle.h"

#include <QWebEnginePage>

namespace tolvin::shellapp::PageLifecycle {

void freezeWhileHidden(QWebEnginePage& page) {
    const auto follow = [&page](bool visible) {
        const auto state = visible ? QWebEnginePage::LifecycleState::Active
                                   : QWebEnginePage::LifecycleState::Frozen;
        if (page.lifecycleState() != state) page.setLifecycleState(state);
    };
    // Only once the view has been shown and hidden: a page still loading in a window that was
    // never shown loads on.
    QObject::connect(&page, &QWebEnginePage::visibleChanged, &page, follow);
}

}  // namespace tolvin::shellapp::PageLifecycle
