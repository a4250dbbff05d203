#include "app/gui/application_icon.h"

namespace tolvin::shellapp {

QIcon applicationIcon() {
    return QIcon(QStringLiteral(":/tolvin/icons/tolvin-256.png"));
}

}  // namespace tolvin::shellapp
