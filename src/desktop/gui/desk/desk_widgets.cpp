#include "desktop/gui/desk/desk_widgets.h"

#include <QBoxLayout>
#include <QFontDatabase>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/shell/about_info.h"
#include "base/files/file_system.h"
#include "desktop/gui/desk_colors.h"

namespace tolvin::shellapp::DeskUi {
namespace {

void applyLook(QWidget* w, const TextLook& look) {
    w->setFont(font(look.size, look.weight, look.mono));
    setTextColor(w, look.color);
}

QString primarySheet() {
    using namespace DeskColor;
    return QStringLiteral(
               "QPushButton{font-size:15px;font-weight:500;color:%1;background:%2;"
               "border:1px solid %3;border-radius:5px;padding:14px 28px;}"
               "QPushButton:hover,QPushButton:pressed{background:%4;}")
        .arg(css(t0()), css(bg2()), css(rule()), css(bg1()));
}

QString copySheet(bool washing) {
    using namespace DeskColor;
    const QString rest = washing ? css(accent()) : css(t1());
    const QString hoverText = washing ? css(accent()) : css(t0());
    const QString border = washing ? css(accent()) : css(rule());
    const QString hoverBorder = washing ? css(accent()) : css(t1());
    return QStringLiteral(
               "QPushButton{font-size:13px;color:%1;background:%2;border:1px solid %3;"
               "border-radius:0px;min-height:42px;max-height:42px;}"
               "QPushButton:hover{color:%4;border-color:%5;}")
        .arg(rest, css(bg0()), border, hoverText, hoverBorder);
}

QString quietLinkSheet() {
    using namespace DeskColor;
    return QStringLiteral(
               "QPushButton{font-size:11px;color:%1;background:transparent;border:none;"
               "padding:0px;text-align:left;}"
               "QPushButton:hover{color:%2;text-decoration:underline;}")
        .arg(css(t2()), css(t1()));
}

// Asks for the height of its text at its width, up to a maximum.
class FittedScrollArea : public QScrollArea {
  public:
    FittedScrollArea(int maxHeight, QWidget* parent) : QScrollArea(parent), maxHeight_(maxHeight) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const int frame = 2 * frameWidth();
        const int inner = widget() ? widget()->heightForWidth(viewport()->width()) : 0;
        return {QScrollArea::sizeHint().width(), std::min(maxHeight_, std::max(inner, 0) + frame)};
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        const int wanted = sizeHint().height();
        if (wanted != height()) setFixedHeight(wanted);
    }

  private:
    int maxHeight_;
};

class WrappingButton : public QPushButton {
  public:
    WrappingButton(const QString& title, const std::optional<QString>& clause, QWidget* parent)
        : QPushButton(title, parent) {
        box_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
        box_->setContentsMargins(28, 14, 28, 14);
        box_->setSpacing(4);
        title_ = part(title, DeskColor::t0(), QStringLiteral("buttonTitle"));
        if (clause) clause_ = part(*clause, DeskColor::t2(), QStringLiteral("buttonClause"));
        arrange(true);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

    QSize sizeHint() const override { return box_->totalSizeHint(); }
    // As narrow as the widest word: below the one-line width the parts wrap.
    QSize minimumSizeHint() const override {
        int widest = 0;
        for (QLabel* l : {title_, clause_}) {
            if (!l) continue;
            const QFontMetrics metrics(l->font());
            for (const QString& word : l->text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                widest = std::max(widest, metrics.horizontalAdvance(word));
            }
        }
        const QMargins m = box_->contentsMargins();
        return {widest + m.left() + m.right(), box_->totalMinimumSize().height()};
    }
    // Only while the parts wrap: on one line the height is the size hint's.
    bool hasHeightForWidth() const override { return box_->hasHeightForWidth(); }
    int heightForWidth(int width) const override {
        const int height = box_->totalHeightForWidth(width);
        return height >= 0 ? height : sizeHint().height();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        // The panel only: the parts are drawn by their labels.
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        option.text.clear();
        painter.drawControl(QStyle::CE_PushButton, option);
    }
    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        arrange(fitsOnOneLine(event->size().width()));
    }

  private:
    QLabel* part(const QString& text, const QColor& color, const QString& name) {
        auto* l = label(text, {15, QFont::Medium, false, color}, this);
        l->setObjectName(name);
        l->setAlignment(Qt::AlignCenter);
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        pinColor(l, color);
        return l;
    }
    bool fitsOnOneLine(int width) const {
        const QFontMetrics metrics(title_->font());
        int wanted = metrics.horizontalAdvance(title_->text());
        if (clause_) wanted += box_->spacing() + metrics.horizontalAdvance(clause_->text());
        const QMargins m = box_->contentsMargins();
        return wanted <= width - m.left() - m.right();
    }
    void arrange(bool oneLine) {
        if (oneLine_ == oneLine) return;
        oneLine_ = oneLine;
        while (QLayoutItem* item = box_->takeAt(0)) delete item;
        box_->setDirection(oneLine ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        if (oneLine) box_->addStretch(1);
        for (QLabel* l : {title_, clause_}) {
            if (!l) continue;
            l->setWordWrap(!oneLine);
            box_->addWidget(l);
        }
        if (oneLine) box_->addStretch(1);
        updateGeometry();
    }

    QBoxLayout* box_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* clause_ = nullptr;
    std::optional<bool> oneLine_;
};

}  // namespace

QPushButton* wrappingButton(const QString& title, const std::optional<QString>& clause,
                            QWidget* parent) {
    auto* b = new WrappingButton(title, clause, parent);
    b->setFocusPolicy(Qt::TabFocus);
    setLook(b, ButtonLook::primary);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return b;
}

QWidget* scrollingTextBox(const QString& text, int maxHeight, QWidget* parent) {
    auto* area = new FittedScrollArea(maxHeight, parent);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setStyleSheet(
        QStringLiteral("QScrollArea{background:%1;border:1px solid %2;"
                       "border-radius:8px;}")
            .arg(DeskColor::css(DeskColor::bg0()), DeskColor::css(DeskColor::rule())));
    auto* body = label(text, {12, QFont::Normal, true, DeskColor::t1()});
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->setContentsMargins(16, 16, 16, 16);
    body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    body->setStyleSheet(QStringLiteral("background:transparent;"));
    area->setWidget(body);
    area->viewport()->setAutoFillBackground(false);
    quietScrollBars(area);
    return area;
}

QFont font(int size, QFont::Weight weight, bool mono) {
    QFont f = mono ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    f.setPixelSize(size);
    f.setWeight(weight);
    return f;
}

QFont wordmarkFont(int size) {
    static const QString family = [] {
        const auto path =
            BespokeFont::resourcePath(RealFileSystem::shared(), InstallLayout::ofThisProcess());
        if (!path) return QString();
        const int id = QFontDatabase::addApplicationFont(QString::fromStdString(*path));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.front();
    }();
    QFont f = family.isEmpty() ? QFont() : QFont(family);
    f.setPixelSize(size);
    if (family.isEmpty()) f.setWeight(QFont::Black);
    return f;
}

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

ElidedLabel::ElidedLabel(QString text, QWidget* parent) : QLabel(text, parent), full_(text) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == full_) return;
    full_ = text;
    setText(text);
}

QSize ElidedLabel::minimumSizeHint() const {
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, width());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

int WrappingLabel::layOut(int width, QPainter* painter) const {
    QString shown = text();
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(shown, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(width, 1));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    if (painter != nullptr) layout.draw(painter, contentsRect().topLeft());
    return static_cast<int>(std::ceil(height));
}

int WrappingLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    return layOut(width - m.left() - m.right(), nullptr) + m.top() + m.bottom();
}

QSize WrappingLabel::sizeHint() const {
    // A line of about eighty characters at most, as any wrapping label asks for.
    const int natural = fontMetrics().horizontalAdvance(text());
    const int width = std::min(natural, 80 * fontMetrics().averageCharWidth()) +
                      contentsMargins().left() + contentsMargins().right();
    return {width, heightForWidth(width)};
}

QSize WrappingLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    return {fontMetrics().averageCharWidth() + m.left() + m.right(),
            fontMetrics().lineSpacing() + m.top() + m.bottom()};
}

void WrappingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    layOut(contentsRect().width(), &painter);
}

QLabel* label(const QString& text, const TextLook& look, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    applyLook(l, look);
    l->setTextFormat(Qt::PlainText);
    return l;
}

WrappingLabel* wrapping(const QString& text, const TextLook& look, QWidget* parent) {
    auto* l = new WrappingLabel(text, parent);
    applyLook(l, look);
    l->setTextFormat(Qt::PlainText);
    return l;
}

ElidedLabel* elided(const QString& text, const TextLook& look, QWidget* parent) {
    auto* l = new ElidedLabel(text, parent);
    applyLook(l, look);
    l->setTextFormat(Qt::PlainText);
    return l;
}

Dot::Dot(QColor color, int diameter, bool hollow, QWidget* parent)
    : QWidget(parent), color_(color), hollow_(hollow) {
    setFixedSize(diameter, diameter);
}

void Dot::setLook(const QColor& color, bool hollow) {
    if (color == color_ && hollow == hollow_) return;
    color_ = color;
    hollow_ = hollow;
    update();
}

void Dot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hollow_) {
        p.setPen(QPen(color_, 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        p.drawEllipse(QRectF(rect()));
    }
}

Dot* dot(const QColor& color, int diameter, bool hollow, QWidget* parent) {
    return new Dot(color, diameter, hollow, parent);
}

void setTextColor(QWidget* w, const QColor& color) {
    QPalette palette = w->palette();
    if (palette.color(QPalette::WindowText) == color && palette.color(QPalette::Text) == color) {
        return;
    }
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    w->setPalette(palette);
}

QWidget* hLine(const QColor& color, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, color);
    line->setPalette(palette);
    return line;
}

void setLook(QPushButton* b, ButtonLook look) {
    switch (look) {
        case ButtonLook::primary:
            b->setStyleSheet(primarySheet());
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            break;
        case ButtonLook::copy:
        case ButtonLook::copyWashing:
            b->setStyleSheet(copySheet(look == ButtonLook::copyWashing));
            b->setFont(font(13, QFont::Normal, true));
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            break;
        case ButtonLook::quietLink:
            b->setStyleSheet(quietLinkSheet());
            b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            break;
    }
    b->setCursor(Qt::PointingHandCursor);
}

QPushButton* button(const QString& text, ButtonLook look, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFocusPolicy(Qt::TabFocus);
    setLook(b, look);
    return b;
}

void pinColor(QLabel* l, const QColor& color) {
    l->setStyleSheet(
        QStringLiteral("QLabel{color:%1;background:transparent;}").arg(DeskColor::css(color)));
}

void quietScrollBars(QAbstractScrollArea* area) {
    area->verticalScrollBar()->setStyleSheet(
        QStringLiteral(
            "QScrollBar:vertical{background:transparent;width:8px;margin:2px;}"
            "QScrollBar::handle:vertical{background:%1;border-radius:2px;min-height:24px;}"
            "QScrollBar::handle:vertical:hover{background:%2;}"
            "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0px;}"
            "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:none;}")
            .arg(DeskColor::css(DeskColor::rule()), DeskColor::css(DeskColor::t2())));
}

void addTopInset(QVBoxLayout* layout, int pixels) {
    if (pixels > 0) layout->addSpacing(pixels);
}

}  // namespace tolvin::shellapp::DeskUi
