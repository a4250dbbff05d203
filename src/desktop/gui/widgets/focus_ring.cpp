#include "desktop/gui/widgets/focus_ring.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "desktop/gui/widgets/register_colors.h"

namespace tolvin::shellapp {
namespace {

FocusRing* instance = nullptr;

// Drawn as a child of the focused widget, over its own drawing, so that it moves, scrolls and
// goes with it; clicks pass through to the widget.
class RingView : public QWidget {
  public:
    explicit RingView(QWidget* around) : QWidget(around) {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        around->installEventFilter(this);
        follow();
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) follow();
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(Register::accent(), 2);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }

  private:
    void follow() {
        setGeometry(parentWidget()->rect());
        raise();
    }
};

bool cameFromKeyboard(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::ShortcutFocusReason || reason == Qt::OtherFocusReason;
}

// Web pages draw their own focus; a ring over a page's surface would never be seen.
bool drawsItsOwnFocus(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (w->inherits("QWebEngineView")) return true;
    }
    return widget->isWindow();
}

}  // namespace

void FocusRing::install() {
    if (instance != nullptr) return;
    instance = new FocusRing(qApp);
    qApp->installEventFilter(instance);
}

QWidget* FocusRing::shown() {
    return instance != nullptr ? instance->ring_.data() : nullptr;
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    // A window takes the focus for a moment on its way to its first control, whatever the user
    // pressed or clicked: it says nothing of where the keyboard is.
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->isWindow()) return false;
    if (event->type() == QEvent::FocusIn) {
        focusCameTo(static_cast<QWidget*>(watched), static_cast<QFocusEvent*>(event)->reason());
    } else if (event->type() == QEvent::FocusOut && ring_ && watched == ring_->parentWidget()) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // The ring comes back with the window; a menu or a sheet over it leaves it in place.
        if (reason == Qt::ActiveWindowFocusReason) leftForAnotherWindow_ = ring_->parentWidget();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) hide();
    }
    return false;
}

void FocusRing::focusCameTo(QWidget* widget, Qt::FocusReason reason) {
    const bool returnsWithItsWindow =
        reason == Qt::ActiveWindowFocusReason && widget == leftForAnotherWindow_;
    if ((cameFromKeyboard(reason) || returnsWithItsWindow) && !drawsItsOwnFocus(widget)) {
        showAround(widget);
    } else if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
        hide();
    }
    if (returnsWithItsWindow) leftForAnotherWindow_ = nullptr;
}

void FocusRing::showAround(QWidget* widget) {
    if (ring_ && ring_->parentWidget() == widget) return;
    if (ring_) ring_->deleteLater();
    ring_ = new RingView(widget);
    ring_->show();
}

void FocusRing::hide() {
    if (ring_) ring_->deleteLater();
    ring_ = nullptr;
    leftForAnotherWindow_ = nullptr;
}

}  // namespace tolvin::shellapp
