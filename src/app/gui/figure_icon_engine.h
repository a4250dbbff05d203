#pragma once

// The tray icon: the two-bar glyph with the figure painted under it, drawn at whatever size
// the tray host asks for, since tray hosts show no text beside an icon.

#include <QColor>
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

    // The two rounded bars filling `square`.
    static void drawRungs(QPainter& painter, const QRectF& square, const QColor& color);

  private:
    QString figure_;
    QColor color_;
};

}  // namespace tolvin::shellapp
