#include "desktop/gui/desk/desk_reader_text.h"

#include <QResizeEvent>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include "desktop/gui/desk_colors.h"

namespace tolvin::shellapp::DeskUi {
namespace {

void prepare(QTextDocument& document, const QString& text, const QFont& font, int inset) {
    document.setDefaultFont(font);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    document.setDocumentMargin(inset);
    document.setPlainText(text);
}

}  // namespace

ReaderText::ReaderText(const QString& text, const TextLook& look, int inset, QColor background,
                       QWidget* parent)
    : QTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // As a selectable label: a click may take the keyboard, Tab passes it by.
    setFocusPolicy(Qt::ClickFocus);
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setUndoRedoEnabled(false);
    const QFont shown = DeskUi::font(look.size, look.weight, look.mono);
    setFont(shown);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, look.color);
    setPalette(palette);
    prepare(*document(), text, shown, inset);
    prepare(measured_, text, shown, inset);
    setStyleSheet(QStringLiteral("QTextEdit{border:0;border-radius:5px;color:%1;background:%2;}")
                      .arg(DeskColor::css(look.color),
                           background.isValid() ? DeskColor::css(background)
                                                : QStringLiteral("transparent")));
    viewport()->setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int ReaderText::heightForWidth(int width) const {
    if (width != measuredWidth_) {
        measured_.setTextWidth(width);
        measuredWidth_ = width;
        measuredHeight_ = static_cast<int>(std::ceil(measured_.size().height()));
    }
    return measuredHeight_;
}

QSize ReaderText::sizeHint() const {
    // Narrow by itself: the column gives it its width, and the text wraps to fit.
    return {1, heightForWidth(std::max(1, width()))};
}

QSize ReaderText::minimumSizeHint() const {
    return {1, 0};
}

void ReaderText::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    if (event->oldSize().width() != event->size().width()) updateGeometry();
}

}  // namespace tolvin::shellapp::DeskUi
