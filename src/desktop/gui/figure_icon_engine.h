#pragma once

// The status item's icon, drawn at whatever size the panel asks for: the two-bar glyph alone,
// or the glyph over the figure for a panel that shows only an icon. Both carry a one-pixel
// dark rim, so the light ink reads on a light panel as well as on a dark one.

#include <QColor>
#include <QFont>
#include <QIconEngine>
#include <QString>

namespace tolvin::shellapp {

class FigureIconEngine : public QIconEngine {
  public:
    FigureIconEngine(QString figure, QColor color);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QString key() const override { return QStringLiteral("tolvin-figure"); }

    // The two rounded bars filling `square`, each inside a rim of `rim` one pixel wide.
    static void drawRungs(QPainter& painter, const QRectF& square, const QColor& color,
                          const QColor& rim);
    // The bold font at the largest whole pixel size whose `figure` fits `width` and `height`.
    static QFont fittedFont(const QString& figure, double width, double height);
    static QColor rimColor();

  private:
    void paintFigure(QPainter& painter, const QRect& rect) const;

    QString figure_;
    QColor color_;
};

}  // namespace tolvin::shellapp
