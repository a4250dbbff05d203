#include "desktop/gui/desk/desk_rename_sheet.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/gui/desk/desk_widgets.h"
#include "desktop/gui/desk_colors.h"
#include "desktop/gui/widgets/register_controls.h"

namespace tolvin::shellapp {

using namespace DeskUi;

DeskRenameSheet::DeskRenameSheet(const std::string& initialTitle, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("deskRenameSheet"));
    setWindowTitle(QStringLiteral("rename chat"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(360);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, DeskColor::bg1());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addWidget(
        label(QStringLiteral("rename chat"), {13, QFont::Medium, false, DeskColor::t0()}));

    field_ = new QLineEdit(qs(initialTitle), this);
    field_->setFont(DeskUi::font(13));
    field_->setStyleSheet(QStringLiteral("QLineEdit{color:%1;background:%2;border:1px solid %3;"
                                         "border-radius:4px;padding:4px 6px;}")
                              .arg(DeskColor::css(DeskColor::t0()),
                                   DeskColor::css(DeskColor::bg0()),
                                   DeskColor::css(DeskColor::rule())));
    column->addWidget(field_);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancelButton_ = button(QStringLiteral("cancel"), ButtonLook::quietLink, this);
    saveButton_ = button(QStringLiteral("save"), ButtonLook::primary, this);
    saveButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    saveButton_->setDefault(true);
    saveButton_->setStyleSheet(saveButton_->styleSheet() + registerDisabledButtonRule());
    pointingHandWhileEnabled(saveButton_);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(saveButton_);
    column->addLayout(buttons);

    const auto follow = [this] { saveButton_->setEnabled(!field_->text().trimmed().isEmpty()); };
    follow();
    connect(field_, &QLineEdit::textChanged, this, follow);
    connect(field_, &QLineEdit::returnPressed, this, &DeskRenameSheet::save);
    connect(saveButton_, &QPushButton::clicked, this, &DeskRenameSheet::save);
    connect(cancelButton_, &QPushButton::clicked, this, &DeskRenameSheet::reject);
}

void DeskRenameSheet::save() {
    const QString title = field_->text().trimmed();
    if (title.isEmpty()) return;
    if (onSave) onSave(title.toStdString());
    accept();
}

void DeskRenameSheet::reject() {
    if (onCancel) onCancel();
    QDialog::reject();
}

}  // namespace tolvin::shellapp
