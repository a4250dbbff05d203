#pragma once

// The two shared buttons of the onboarding window: the filled button (15 point medium title
// in t0 on bg2, a 1 pixel rule border, 5 pixel corners, 28 pixels of room left and right and
// 14 above and below, bg1 under the pointer while its window is active) and the small
// underlined link (11 points, t2, a pointing hand, no hover change).

#include <QPalette>
#include <QPushButton>

namespace tolvin::shellapp {

class RegisterButton : public QPushButton {
    Q_OBJECT

  public:
    explicit RegisterButton(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool isHovered() const { return hovered_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    bool hovered_ = false;
};

class RegisterLinkButton : public QPushButton {
    Q_OBJECT

  public:
    explicit RegisterLinkButton(const QString& title, QWidget* parent = nullptr);
};

// One of the dropdown footer's three doors: a 13 point title in t1 on a clear background that
// turns bg1 under the pointer, also while the panel is not the active window, and a pointing
// hand. `leftRule` draws the hairline that parts it from the door before it.
class DropdownFooterDoorButton : public QPushButton {
    Q_OBJECT

  public:
    DropdownFooterDoorButton(const QString& title, bool leftRule, QWidget* parent = nullptr);
    bool isHovered() const { return hovered_; }

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void restyle();
    bool leftRule_;
    bool hovered_ = false;
};

// A font of the system's family, `points` logical pixels tall, of `weight`.
QFont systemFont(double points, QFont::Weight weight = QFont::Normal);

// The disabled look of a styled button on the Register palette, as a style-sheet rule to put
// last: the title in t2, a hairline border and no fill, whatever the hover rules say.
QString registerDisabledButtonRule();
// A window's palette on the Register colours: every role a frame, scroll bar, field or
// selection draws with is dark, so no part of the window falls back to the light system theme.
QPalette registerPalette();
// A menu on the Register palette, as a style sheet for the menu itself: bg1 under t1 titles,
// bg2 under the entry the pointer or the keys are on, t2 for disabled entries (information
// lines among them), a rule around it and hairline separators.
QString registerMenuStyle();
// A thin dark vertical scroll bar on bg0, as a style sheet for the scroll bar itself.
QString registerScrollBarStyle();
// A pointing hand over the button while it can be clicked and the plain arrow while it is
// disabled, kept as its enabled state changes.
void pointingHandWhileEnabled(QAbstractButton* button);

}  // namespace tolvin::shellapp
