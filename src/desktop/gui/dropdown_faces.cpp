#include "desktop/gui/dropdown_faces.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/menubar/dropdown_model.h"
#include "desktop/gui/widgets/register_colors.h"
#include "desktop/gui/widgets/register_controls.h"
#include "desktop/gui/widgets/register_views.h"

namespace tolvin::shellapp {
namespace {

QString css(const QColor& c) {
    return c.name(QColor::HexArgb);
}

QLabel* label(const QString& text, int pixelSize, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);  // never read as markup
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; background: transparent;")
                         .arg(css(color))
                         .arg(pixelSize));
    return l;
}

QWidget* face(QWidget* parent, const char* name) {
    auto* w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setAutoFillBackground(true);
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, Register::bg0());
    w->setPalette(palette);
    return w;
}

QWidget* centredNotice(QWidget* w, std::initializer_list<QLabel*> lines) {
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(6);
    layout->addStretch();
    for (QLabel* l : lines) {
        l->setAlignment(Qt::AlignCenter);
        layout->addWidget(l);
    }
    layout->addStretch();
    return w;
}

}  // namespace

ScanningFace makeScanningFace(QWidget* parent) {
    ScanningFace out;
    out.face = face(parent, "scanningFace");
    auto* outer = new QVBoxLayout(out.face);
    outer->setContentsMargins(20, 0, 20, 0);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(0);
    const auto files = RegisterViews::statRow(
        QString::fromUtf8(DropdownTexts::kFilesLabel),
        QString::fromStdString(DropdownTexts::filesProgress(0, 0)), false, out.face);
    const auto second = RegisterViews::statRow(QString::fromUtf8(DropdownTexts::kTokensLabel),
                                               QStringLiteral("0"), false, out.face);
    out.filesValue = files.value;
    out.secondRow = second.row;
    QSizePolicy keepsItsPlace = second.row->sizePolicy();
    keepsItsPlace.setRetainSizeWhenHidden(true);
    second.row->setSizePolicy(keepsItsPlace);
    second.row->hide();
    out.secondLabel = second.label;
    out.secondValue = second.value;
    stack->addWidget(files.row);
    stack->addWidget(second.row);
    stack->addSpacing(8);
    QFrame* card = RegisterViews::card(stack, out.face);
    outer->addStretch();
    outer->addWidget(card);
    outer->addStretch();
    return out;
}

EmptyComputerFace makeEmptyComputerFace(QWidget* parent) {
    EmptyComputerFace out;
    out.face = face(parent, "emptyComputerFace");
    out.headline =
        label(QString::fromUtf8(DropdownTexts::kEmptyHeadline), 13, Register::t1Solid(), out.face);
    out.headline->setObjectName(QStringLiteral("emptyHeadline"));
    centredNotice(out.face, {out.headline, label(QString::fromUtf8(DropdownTexts::kEmptyWatch), 11,
                                                 Register::t2Solid(), out.face)});
    return out;
}

QWidget* makeFailedFace(QWidget* parent) {
    QWidget* w = face(parent, "failedFace");
    return centredNotice(
        w, {label(QString::fromUtf8(DropdownTexts::kFailed), 13, Register::t1Solid(), w)});
}

Footer makeFooter(QWidget* parent) {
    Footer out;
    out.strip = new QWidget(parent);
    out.strip->setObjectName(QStringLiteral("footer"));
    out.strip->setFixedHeight(DropdownGeometry::kFooterHeight);
    out.strip->setStyleSheet(QStringLiteral("#footer { border-top: 1px solid %1; background: %2; }")
                                 .arg(css(Register::hairline()), css(Register::bg0())));
    auto* layout = new QHBoxLayout(out.strip);
    layout->setContentsMargins(0, 1, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < 3; ++i) {
        out.doors[i] = new DropdownFooterDoorButton(QString::fromUtf8(DropdownTexts::kDoors[i]),
                                                    i > 0, out.strip);
        out.doors[i]->setObjectName(QStringLiteral("door%1").arg(i));
        out.doors[i]->setFixedHeight(28);
        layout->addWidget(out.doors[i], 1);
    }
    return out;
}

}  // namespace tolvin::shellapp
