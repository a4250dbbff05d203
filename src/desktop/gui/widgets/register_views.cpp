#include "desktop/gui/widgets/register_views.h"

#include <QFontDatabase>
#include <QHBoxLayout>

#include "desktop/gui/widgets/register_colors.h"
#include "desktop/gui/widgets/register_controls.h"

namespace tolvin::shellapp::RegisterViews {
namespace {

QLabel* textLabel(const QString& text, const QColor& color, const QFont& font, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);  // never read as markup
    l->setWordWrap(true);
    l->setFont(font);
    l->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(color.name(QColor::HexArgb)));
    return l;
}

}  // namespace

StatRow statRow(const QString& label, const QString& value, bool valueIsAccent, QWidget* parent) {
    StatRow out;
    out.row = new QWidget(parent);
    out.row->setFixedHeight(28);
    auto* layout = new QHBoxLayout(out.row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    out.label = textLabel(label, Register::t1Solid(), systemFont(13), out.row);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    out.value =
        textLabel(value, valueIsAccent ? Register::accent() : Register::t0(), mono, out.row);
    out.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(out.label);
    layout->addWidget(out.value, 1);
    return out;
}

QFrame* card(QVBoxLayout* stack, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("registerCard"));
    frame->setStyleSheet(
        QStringLiteral(
            "#registerCard { background: %1; border: 1px solid %2; border-radius: 8px; }")
            .arg(Register::bg1().name(QColor::HexArgb), Register::rule().name(QColor::HexArgb)));
    stack->setContentsMargins(16, 16, 16, 16);
    frame->setLayout(stack);
    return frame;
}

}  // namespace tolvin::shellapp::RegisterViews
