#pragma once

// A turn's text in the reader: selectable, wrapped at word boundaries and, inside a word longer
// than the line (a pasted key, a path, a first prompt of kilobytes), anywhere, so that no text
// runs past the pane's edge. As tall as its text at its width; it never scrolls on its own, the
// pane around it does.

#include <QTextDocument>
#include <QTextEdit>

#include "desktop/gui/desk/desk_widgets.h"

namespace tolvin::shellapp::DeskUi {

class ReaderText : public QTextEdit {
  public:
    // `inset`: room on all four sides between the text and the edges, on `background`
    // (transparent when invalid).
    ReaderText(const QString& text, const TextLook& look, int inset, QColor background,
               QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // A copy of the text laid out at the widths the layout asks about, so that asking never
    // disturbs the layout the widget draws.
    mutable QTextDocument measured_;
    mutable int measuredWidth_ = -1;
    mutable int measuredHeight_ = 0;
};

}  // namespace tolvin::shellapp::DeskUi
