/*
 * Paints an icon from vector shapes at the requested size: two rounded bars, alone when the figure
 * is empty, otherwise small above the figure's text. paint does the work; pixmap runs it on a
 * transparent image, and clone makes an engine with the same figure and colour. Icon mode and
 * state are ignored, so a disabled icon looks like a normal one.
 */
#include "app/gui/figure_icon_engine.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>

#include "app/gui/register_colors.h"

namespace tolvin::shellapp {

FigureIconEngine::FigureIconEngine(QString figure, QColor color)
    : figure_(std::move(figure)), color_(std::move(color)) {}

// Changes the painter's pen and brush without restoring them; paint wraps the call in save and
// restore.
void FigureIconEngine::drawRungs(QPainter& painter, const QRectF& square, const QColor& color) {
    const double side = square.height();
    // The floor of 1.4 keeps the bars visible at small sizes: a side of 22 gives 2.42, but a side
    // of 10 would give only 1.1 and gets 1.4.
    const double thickness = std::max(0.11 * side, 1.4);
    const double inset = 0.12 * square.width();
    const double width = square.width() - 2 * inset;
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // Upper bar first; y grows downwards here, so the upper bar sits at 34% from the top.
    for (double fromTop : {0.34, 0.76}) {
        const double centre = square.top() + fromTop * side;
        painter.drawRoundedRect(
            QRectF(square.left() + inset, centre - thickness / 2, width, thickness), thickness / 2,
            thickness / 2);
    }
}

void FigureIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    if (figure_.isEmpty()) {
        drawRungs(*painter, QRectF(rect), color_);
        painter->restore();
        return;
    }
    // A square icon holds the glyph small on top and the figure, as large as fits, under it.
    const double glyphHeight = rect.height() * 0.38;
    drawRungs(*painter,
              QRectF(rect.left() + (rect.width() - glyphHeight) / 2.0, rect.top(), glyphHeight,
                     glyphHeight),
              color_);
    const QRectF textBox(rect.left(), rect.top() + glyphHeight, rect.width(),
                         rect.height() - glyphHeight);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setBold(true);
    // In a 22 pixel icon the glyph takes 8.36, leaving 13.64 for the text, so the font starts at
    // 13 pixels.
    font.setPixelSize(std::max(4, static_cast<int>(textBox.height())));
    QFontMetricsF metrics(font);
    const double widthNeeded = metrics.horizontalAdvance(figure_);
    // Too wide a figure shrinks in proportion: at 13 pixels, needing 26 where 22 are available, it
    // drops to 11. The size never goes below 4.
    if (widthNeeded > textBox.width()) {
        font.setPixelSize(
            std::max(4, static_cast<int>(font.pixelSize() * textBox.width() / widthNeeded)));
    }
    // A dark rim keeps the light figure readable on a light tray as well as on a dark one.
    const QFontMetricsF fitted(font);
    // Measured again, because the font may have shrunk since the first measurement.
    const double textWidth = fitted.horizontalAdvance(figure_);
    // addText places text by its baseline, not its top. With a box height of 13, ascent 10 and
    // descent 3, the baseline lies 10 below the box's top, which centres the text.
    const QPointF baseline(
        textBox.left() + (textBox.width() - textWidth) / 2.0,
        textBox.top() + (textBox.height() + fitted.ascent() - fitted.descent()) / 2.0);
    QPainterPath path;
    path.addText(baseline, font, figure_);
    QColor rim = Register::bg0();
    rim.setAlphaF(0.7);
    // The rim is stroked before the fill, which then covers its inner half. A 12 pixel font gets a
    // pen of 2, of which about 1 shows outside the letters.
    painter->strokePath(path, QPen(rim, std::max(1.0, font.pixelSize() / 6.0), Qt::SolidLine,
                                   Qt::RoundCap, Qt::RoundJoin));
    painter->fillPath(path, color_);
    painter->restore();
}

QPixmap FigureIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    QPixmap image(size);
    // A new pixmap starts with undefined content, so it must be cleared before painting.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return image;
}

QIconEngine* FigureIconEngine::clone() const {
    return new FigureIconEngine(figure_, color_);
}

}  // namespace tolvin::shellapp
