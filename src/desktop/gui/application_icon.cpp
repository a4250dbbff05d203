#include "desktop/gui/application_icon.h"

#include <QtGlobal>

// A resource compiled into a static library is registered only when asked for.
static void registerApplicationIconResource() {
    Q_INIT_RESOURCE(application_icon);
}

namespace tolvin::shellapp {

QIcon applicationIcon() {
    static const bool registered = [] {
        registerApplicationIconResource();
        return true;
    }();
    (void)registered;
    return QIcon(QStringLiteral(":/tolvin/icons/tolvin-256.png"));
}

}  // namespace tolvin::shellapp
