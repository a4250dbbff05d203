#include "desktop/gui/widgets/window_keys.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace tolvin::shellapp::WindowKeys {
namespace {

std::function<void()>& quitAction() {
    static std::function<void()> action;
    return action;
}

void onKeys(QWidget& window, std::initializer_list<QKeySequence> keys,
            const std::function<void()>& action) {
    for (const QKeySequence& key : keys) {
        auto* shortcut = new QShortcut(key, &window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, &window, action);
    }
}

}  // namespace

void setQuit(std::function<void()> quit) {
    quitAction() = std::move(quit);
}

void install(QWidget& window, Enter enter) {
    QWidget* target = &window;
    const auto close = [target] { target->close(); };
    onKeys(window, {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}, close);
    if (enter == Enter::closes) {
        onKeys(window, {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}, close);
    }
    onKeys(window, {QKeySequence(Qt::CTRL | Qt::Key_Q)}, [] {
        if (quitAction()) {
            quitAction()();
        } else {
            QCoreApplication::quit();
        }
    });
}

}  // namespace tolvin::shellapp::WindowKeys
