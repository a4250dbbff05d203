#pragma once

// The keyboard's focus mark in every window of the process: a ring in the theme's accent around
// the widget that holds the keyboard focus, shown when the focus came from the keyboard (Tab,
// Shift+Tab, the arrow keys of a list) and hidden again at a click. Our widgets draw themselves
// with style sheets, which drop the platform's focus frame, so one ring serves them all.

#include <QObject>
#include <QPointer>

class QWidget;

namespace tolvin::shellapp {

class FocusRing : public QObject {
  public:
    // Watches the whole application from now on; once per process.
    static void install();

    // The ring now shown, or nothing; for tests.
    static QWidget* shown();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    using QObject::QObject;
    void focusCameTo(QWidget* widget, Qt::FocusReason reason);
    void showAround(QWidget* widget);
    void hide();

    QPointer<QWidget> ring_;
    // The widget whose ring stayed when its window gave the keyboard to another (a sheet, a
    // dialog): the other window's own focus takes the ring, and it comes back here with the
    // window.
    QPointer<QWidget> leftForAnotherWindow_;
};

}  // namespace tolvin::shellapp
