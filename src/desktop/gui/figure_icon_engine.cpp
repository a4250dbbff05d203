#include "desktop/gui/figure_icon_engine.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>

#include "desktop/gui/widgets/register_colors.h"

namespace tolvin::shellapp {
namespace {

constexpr int kSmallestPixelSize = 5;
constexpr double kRim = 1.0;

}  // namespace

FigureIconEngine::FigureIconEngine(QString figure, QColor color)
    : figure_(std::move(figure)), color_(std::move(color)) {}

QColor FigureIconEngine::rimColor() {
    return Register::bg0();
}

void FigureIconEngine::drawRungs(QPainter& painter, const QRectF& square, const QColor& color,
                                 const QColor& rim) {
    const double side = square.height();
    const double thickness = std::max(0.11 * side, 1.4);
    // The rim lies inside the square, so the glyph with its rim fills the same room.
    const double inset = std::max(0.12 * square.width(), kRim);
    const double width = square.width() - 2 * inset;
    painter.setPen(Qt::NoPen);
    // Upper bar first; y grows downwards here, so the upper bar sits at 34% from the top.
    for (double fromTop : {0.34, 0.76}) {
        const double centre = square.top() + fromTop * side;
        const QRectF bar(square.left() + inset, centre - thickness / 2, width, thickness);
        const QRectF outer = bar.adjusted(-kRim, -kRim, kRim, kRim);
        painter.setBrush(rim);
        painter.drawRoundedRect(outer, outer.height() / 2, outer.height() / 2);
        painter.setBrush(color);
        painter.drawRoundedRect(bar, thickness / 2, thickness / 2);
    }
}

QFont FigureIconEngine::fittedFont(const QString& figure, double width, double height) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setBold(true);
    // A condensed face, where the family has one, lets the figure grow a size or two.
    font.setStretch(QFont::SemiCondensed);
    font.setHintingPreference(QFont::PreferFullHinting);
    for (int size = std::max(kSmallestPixelSize, static_cast<int>(height));
         size > kSmallestPixelSize; --size) {
        font.setPixelSize(size);
        const QFontMetricsF metrics(font);
        if (metrics.horizontalAdvance(figure) <= width && metrics.capHeight() <= height) break;
    }
    if (font.pixelSize() < kSmallestPixelSize) font.setPixelSize(kSmallestPixelSize);
    return font;
}

void FigureIconEngine::paintFigure(QPainter& painter, const QRect& rect) const {
    // The width is what limits a figure of five or six characters: it gets all of it, less the
    // rim, and the glyph takes the height that is left above it.
    const double textWidth = rect.width() - 2 * kRim;
    const QFont font = fittedFont(figure_, textWidth, rect.height() * 0.62);
    const QFontMetricsF metrics(font);
    const double textHeight = std::ceil(metrics.capHeight()) + 2 * kRim;
    const double glyphSide = std::max(4.0, rect.height() - textHeight - 1);
    drawRungs(
        painter,
        QRectF(rect.left() + (rect.width() - glyphSide) / 2.0, rect.top(), glyphSide, glyphSide),
        color_, rimColor());
    const double advance = metrics.horizontalAdvance(figure_);
    // Whole pixels keep a hinted figure crisp.
    const QPointF baseline(std::round(rect.left() + (rect.width() - advance) / 2.0),
                           std::round(rect.bottom() + 1 - kRim));
    painter.setFont(font);
    painter.setPen(rimColor());
    for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
            if (dx != 0 || dy != 0) painter.drawText(baseline + QPointF(dx, dy), figure_);
        }
    }
    painter.setPen(color_);
    painter.drawText(baseline, figure_);
}

void FigureIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    if (figure_.isEmpty()) {
        drawRungs(*painter, QRectF(rect), color_, rimColor());
    } else {
        paintFigure(*painter, rect);
    }
    painter->restore();
}

QPixmap FigureIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    QPixmap image(size);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return image;
}

QIconEngine* FigureIconEngine::clone() const {
    return new FigureIconEngine(figure_, color_);
}

}  // namespace tolvin::shellapp
