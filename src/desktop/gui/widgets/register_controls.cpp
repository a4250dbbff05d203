#include "desktop/gui/widgets/register_controls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "desktop/gui/widgets/register_colors.h"

namespace tolvin::shellapp {

namespace {

QString rgba(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha());
}

class EnabledCursor : public QObject {
  public:
    explicit EnabledCursor(QAbstractButton* button) : QObject(button) { follow(button); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) follow(static_cast<QWidget*>(watched));
        return false;
    }

  private:
    static void follow(QWidget* button) {
        button->setCursor(button->isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
};

}  // namespace

QString registerDisabledButtonRule() {
    return QStringLiteral(
               "QPushButton:disabled,QPushButton:disabled:hover,QPushButton:disabled:pressed"
               "{color:%1;background:transparent;border:1px solid %2;}")
        .arg(rgba(Register::t2()), rgba(Register::hairline()));
}

QPalette registerPalette() {
    QPalette palette;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? Register::t2Solid() : Register::t1Solid();
        palette.setColor(group, QPalette::Window, Register::bg0());
        palette.setColor(group, QPalette::Base, Register::bg0());
        palette.setColor(group, QPalette::AlternateBase, Register::bg1());
        palette.setColor(group, QPalette::Button, Register::bg1());
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::PlaceholderText, Register::t2Solid());
        palette.setColor(group, QPalette::Highlight, Register::bg2());
        palette.setColor(group, QPalette::HighlightedText, Register::t0());
        // What frames and scroll bars shade with.
        palette.setColor(group, QPalette::Light, Register::bg2());
        palette.setColor(group, QPalette::Midlight, Register::bg2());
        palette.setColor(group, QPalette::Mid, Register::bg1());
        palette.setColor(group, QPalette::Dark, Register::bg0());
        palette.setColor(group, QPalette::Shadow, Register::bg0());
    }
    return palette;
}

QString registerMenuStyle() {
    return QStringLiteral(
               "QMenu{background:%1;color:%2;border:1px solid %3;padding:4px 0;}"
               "QMenu::item{background:transparent;padding:4px 20px 4px 24px;}"
               "QMenu::item:selected{background:%4;color:%5;}"
               "QMenu::item:disabled{color:%6;}"
               "QMenu::separator{height:1px;background:%7;margin:4px 0;}")
        .arg(rgba(Register::bg1()), rgba(Register::t1Solid()), rgba(Register::rule()),
             rgba(Register::bg2()), rgba(Register::t0()), rgba(Register::t2Solid()),
             rgba(Register::hairline()));
}

QString registerScrollBarStyle() {
    return QStringLiteral(
               "QScrollBar:vertical { background: %1; width: 10px; margin: 0; }"
               "QScrollBar::handle:vertical { background: %2; border-radius: 4px; min-height: "
               "24px; margin: 2px; }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
        .arg(rgba(Register::bg0()), rgba(Register::rule()));
}

void pointingHandWhileEnabled(QAbstractButton* button) {
    button->installEventFilter(new EnabledCursor(button));
}

QFont systemFont(double points, QFont::Weight weight) {
    QFont font = QApplication::font();
    // The design's points are the display's logical pixels, whatever DPI the system reports.
    font.setPixelSize(qRound(points));
    font.setWeight(weight);
    return font;
}

RegisterButton::RegisterButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
    setFont(systemFont(15, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

QSize RegisterButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    const QSizeF measured = metrics.size(Qt::TextSingleLine, text());
    return {static_cast<int>(std::ceil(measured.width())) + 56,
            static_cast<int>(std::ceil(measured.height())) + 28};
}

void RegisterButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 5, 5);
    painter.fillPath(path, hovered_ ? Register::bg1() : Register::bg2());
    painter.setPen(QPen(Register::rule(), 1));
    painter.drawPath(path);
    painter.setPen(Register::t0());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void RegisterButton::enterEvent(QEnterEvent* event) {
    // Lights only in the active window, as the pointer over an inactive one means nothing yet.
    if (window()->isActiveWindow()) {
        hovered_ = true;
        update();
    }
    QPushButton::enterEvent(event);
}

void RegisterButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QPushButton::leaveEvent(event);
}

RegisterLinkButton::RegisterLinkButton(const QString& title, QWidget* parent)
    : QPushButton(title, parent) {
    QFont font = systemFont(11);
    font.setUnderline(true);
    setFont(font);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches it and Space or Return follows it; the focus ring marks it.
    setFocusPolicy(Qt::StrongFocus);
    setAutoDefault(true);
    // Exactly as wide as its text, so it sits in its sentence like a word.
    setFixedWidth(QFontMetrics(font).horizontalAdvance(title) + 1);
    setStyleSheet(QStringLiteral("QPushButton { border: 0; padding: 0; margin: 0; color: %1; "
                                 "background: transparent; }")
                      .arg(Register::t2().name(QColor::HexArgb)));
}

DropdownFooterDoorButton::DropdownFooterDoorButton(const QString& title, bool leftRule,
                                                   QWidget* parent)
    : QPushButton(title, parent), leftRule_(leftRule) {
    setFont(systemFont(13));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Enter opens the door the keyboard is on, as Space does.
    setAutoDefault(true);
    restyle();
}

void DropdownFooterDoorButton::restyle() {
    const QString rule =
        leftRule_ ? QStringLiteral("1px solid %1").arg(Register::hairline().name(QColor::HexArgb))
                  : QStringLiteral("0");
    setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: 0; "
                       "border-left: %3; }")
            .arg(Register::t1().name(QColor::HexArgb),
                 hovered_ ? Register::bg1().name(QColor::HexArgb) : QStringLiteral("transparent"),
                 rule));
}

void DropdownFooterDoorButton::enterEvent(QEnterEvent* event) {
    // The dropdown is rarely the active window while the pointer moves over it.
    hovered_ = true;
    restyle();
    QPushButton::enterEvent(event);
}

void DropdownFooterDoorButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    restyle();
    QPushButton::leaveEvent(event);
}

}  // namespace tolvin::shellapp
