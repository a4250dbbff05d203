#include "desktop/gui/desk/qt_desk_pasteboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>

namespace tolvin::shellapp {

void QtDeskPasteboard::setString(const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

desk::DeskExecutor mainThreadExecutor() {
    return [](desk::DeskTask task) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task),
                                  Qt::QueuedConnection);
    };
}

}  // namespace tolvin::shellapp
