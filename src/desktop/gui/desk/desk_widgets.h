#pragma once

// The small pieces every desk view is made of: labels in the desk's fonts and colours, the
// three button looks, dots, rules and a column that fills a widget's width.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>

class QAbstractScrollArea;
class QPainter;
class QVBoxLayout;

namespace tolvin::shellapp::DeskUi {

struct TextLook {
    int size = 13;
    QFont::Weight weight = QFont::Normal;
    bool mono = false;
    QColor color;
};

QFont font(int size, QFont::Weight weight = QFont::Normal, bool mono = false);
// The wordmark's stencil face when its file is installed, else the heavy system font.
QFont wordmarkFont(int size);
QString qs(const std::string& text);

// A label on one line that ends in an ellipsis when it does not fit.
class ElidedLabel : public QLabel {
  public:
    ElidedLabel(QString text, QWidget* parent = nullptr);
    QString fullText() const { return full_; }
    void setFullText(const QString& text);
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString full_;
};

// A label of as many lines as its width needs: it wraps at word boundaries, and inside a word
// only where one word is longer than a whole line. An unbroken path in an error then stays
// readable to its end and never widens the column it stands in.
class WrappingLabel : public QLabel {
  public:
    WrappingLabel(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // The height of the text laid out `width` pixels wide, drawn at the top left of the
    // contents when a painter is given.
    int layOut(int width, QPainter* painter) const;
};

QLabel* label(const QString& text, const TextLook& look, QWidget* parent = nullptr);
WrappingLabel* wrapping(const QString& text, const TextLook& look, QWidget* parent = nullptr);
ElidedLabel* elided(const QString& text, const TextLook& look, QWidget* parent = nullptr);

// A filled circle, or a ring one pixel wide, of `diameter` pixels.
class Dot : public QWidget {
  public:
    Dot(QColor color, int diameter, bool hollow, QWidget* parent = nullptr);
    void setLook(const QColor& color, bool hollow);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor color_;
    bool hollow_;
};
Dot* dot(const QColor& color, int diameter, bool hollow, QWidget* parent = nullptr);
// Sets the text colour of a label made by `label` or `elided`.
void setTextColor(QWidget* label, const QColor& color);
// A line one pixel high or wide.
QWidget* hLine(const QColor& color, QWidget* parent = nullptr);

enum class ButtonLook { primary, copy, copyWashing, quietLink };
QPushButton* button(const QString& text, ButtonLook look, QWidget* parent = nullptr);
// A primary button whose title, and the quieter clause after it, are never cut: side by side
// when both fit, else the clause on a line of its own, and each wraps at word boundaries when
// even that is too narrow. `text()` is the title.
QPushButton* wrappingButton(const QString& title, const std::optional<QString>& clause,
                            QWidget* parent = nullptr);
void setLook(QPushButton* button, ButtonLook look);

// Keeps a label's colour inside a styled button, whose style sheet would otherwise recolour it.
void pinColor(QLabel* label, const QColor& color);
// Thin dark scroll bars that sit quietly on the desk's background.
void quietScrollBars(QAbstractScrollArea* area);

// A box of monospaced text, as tall as its text up to `maxHeight`, then scrolling; on bg0
// with a rounded outline.
QWidget* scrollingTextBox(const QString& text, int maxHeight, QWidget* parent = nullptr);

// Space of `pixels` above the next item of a vertical layout.
void addTopInset(QVBoxLayout* layout, int pixels);

}  // namespace tolvin::shellapp::DeskUi
