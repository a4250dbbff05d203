#include "desktop/gui/settings_cards.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "app/settings/settings_view_model.h"
#include "desktop/gui/desk_colors.h"
#include "desktop/gui/widgets/register_controls.h"

namespace tolvin::shellapp {
namespace {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString ink(const QColor& colour) {
    return colour.name(QColor::HexArgb);
}

QLabel* label(const QString& text, double points, QFont::Weight weight, const QColor& colour,
              QWidget* parent, bool wrap = true) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(systemFont(points, weight));
    l->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: transparent; }").arg(ink(colour)));
    l->setWordWrap(wrap);
    return l;
}

// Small capitals of the card headers and section labels: 11 points, medium, tracked, upper case.
QLabel* capsLabel(const QString& text, QWidget* parent) {
    auto* l = label(text.toUpper(), 11, QFont::Medium, DeskColor::t2(), parent, false);
    QFont font = l->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.88);
    l->setFont(font);
    return l;
}

QFrame* card(const QString& header, QWidget* parent, QVBoxLayout** content) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("settingsCard"));
    frame->setStyleSheet(
        QStringLiteral("QFrame#settingsCard { background: %1; border: 1px solid %2; "
                       "border-radius: 8px; }")
            .arg(ink(DeskColor::bg1()), ink(DeskColor::rule())));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(capsLabel(header, frame));
    *content = column;
    return frame;
}

// A secondary button is already outlined and light-inked, so the shared dimming alone leaves a
// disabled one looking much like an enabled one: its words and outline fade further.
QString secondaryDisabledRule() {
    QColor words = Register::t0();
    words.setAlphaF(0.3);
    QColor outline = Register::t0();
    outline.setAlphaF(0.04);
    return QStringLiteral("QPushButton:disabled { color: %1; border-color: %2; }")
        .arg(ink(words), ink(outline));
}

QString secondaryButtonStyle() {
    return QStringLiteral(
               "QPushButton { color: %1; background: transparent; border: 1px solid %2; "
               "border-radius: 5px; padding: 8px 16px; }"
               "QPushButton:hover, QPushButton:pressed { background: %3; }")
               .arg(ink(DeskColor::t1()), ink(DeskColor::hairline()), ink(DeskColor::bg2())) +
           registerDisabledButtonRule() + secondaryDisabledRule();
}

}  // namespace

SettingsSwitch::SettingsSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
}

void SettingsSwitch::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (isEnabled()) click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void SettingsSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.4);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(isChecked() ? DeskColor::accent() : DeskColor::rule(), 1));
    painter.setBrush(isChecked() ? DeskColor::accent() : DeskColor::bg2());
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(DeskColor::t0());
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

SettingsCloudModelRow::SettingsCloudModelRow(CloudPinMode mode, QWidget* parent)
    : QWidget(parent), mode_(mode) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    // Room on the left for the radio mark, which is painted.
    row->setContentsMargins(14 + 14, 10, 0, 10);
    row->setSpacing(6);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    auto* nameLine = new QHBoxLayout();
    nameLine->setSpacing(6);
    nameLine->addWidget(
        label(qs(displayName(mode)), 13, QFont::Medium, DeskColor::t0(), this, false));
    if (mode == CloudPinMode::haiku) {
        nameLine->addWidget(capsLabel(QString::fromLatin1(SettingsCardCopy::kRecommended), this));
    }
    nameLine->addStretch(1);
    texts->addLayout(nameLine);
    texts->addWidget(label(qs(description(mode)), 11, QFont::Normal, DeskColor::t2(), this));
    row->addLayout(texts, 1);
}

void SettingsCloudModelRow::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

void SettingsCloudModelRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovering_) painter.fillRect(rect(), DeskColor::bg2());
    const QRectF mark(0.75, 10 + 3 + 0.75, 14 - 1.5, 14 - 1.5);
    painter.setBrush(selected_ ? DeskColor::accent() : Qt::transparent);
    painter.setPen(QPen(DeskColor::rule(), 1.5));
    painter.drawEllipse(mark);
}

void SettingsCloudModelRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit selected(mode_);
    }
    QWidget::mouseReleaseEvent(event);
}

void SettingsCloudModelRow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            emit selected(mode_);
            return;
        case Qt::Key_Up:
        case Qt::Key_Left:
            emit stepped(-1);
            return;
        case Qt::Key_Down:
        case Qt::Key_Right:
            emit stepped(1);
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void SettingsCloudModelRow::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QWidget::enterEvent(event);
}

void SettingsCloudModelRow::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QWidget::leaveEvent(event);
}

SettingsRootView::SettingsRootView(SettingsViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    setMinimumWidth(380);
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("settingsRoot"));
    setStyleSheet(
        QStringLiteral("QWidget#settingsRoot { background: %1; }").arg(ink(DeskColor::bg0())));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(20, 16, 20, 12);
    header->addWidget(
        label(QStringLiteral("settings"), 15, QFont::Medium, DeskColor::t0(), this, false));
    header->addStretch(1);
    root->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(
        QStringLiteral("background: %1; border: 0;").arg(ink(DeskColor::hairline())));
    root->addWidget(divider);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tab goes straight to the controls; the column scrolls to the one it reaches.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea { background: %1; }").arg(ink(DeskColor::bg0())));
    scroll->verticalScrollBar()->setStyleSheet(registerScrollBarStyle());
    auto* column = new QWidget();
    column->setObjectName(QStringLiteral("settingsColumn"));
    column->setStyleSheet(
        QStringLiteral("QWidget#settingsColumn { background: %1; }").arg(ink(DeskColor::bg0())));
    auto* cards = new QVBoxLayout(column);
    cards->setContentsMargins(20, 20, 20, 20);
    cards->setSpacing(16);
    cards->addWidget(speedCard());
    statusLineCard_ = makeStatusLineCard();
    cards->addWidget(statusLineCard_);
    cards->addWidget(updatesCard());
    cards->addStretch(1);
    scroll->setWidget(column);
    root->addWidget(scroll, 1);
    refresh();
}

QWidget* SettingsRootView::speedCard() {
    QVBoxLayout* content = nullptr;
    QFrame* frame = card(QStringLiteral("speed"), this, &content);

    auto* description = new QVBoxLayout();
    description->setSpacing(6);
    availabilityLine_ = label({}, 11, QFont::Normal, DeskColor::t2(), frame);
    description->addWidget(availabilityLine_);
    description->addWidget(label(QString::fromLatin1(SettingsCardCopy::kSwitchOff), 11,
                                 QFont::Normal, DeskColor::t2(), frame));
    content->addLayout(description);

    auto* switchRow = new QHBoxLayout();
    switchRow->setContentsMargins(0, 4, 0, 4);
    switchRow->setSpacing(10);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    switchTitle_ = label(QString::fromLatin1(SettingsCardCopy::kSwitchTitle), 13, QFont::Medium,
                         DeskColor::t0(), frame, false);
    titles->addWidget(switchTitle_);
    switchUnavailable_ = label(QString::fromLatin1(SettingsCardCopy::kSwitchUnavailable), 11,
                               QFont::Normal, DeskColor::t2(), frame, false);
    titles->addWidget(switchUnavailable_);
    switchRow->addLayout(titles);
    switchRow->addStretch(1);
    engineSwitch_ = new SettingsSwitch(frame);
    engineSwitch_->setAccessibleName(QString::fromLatin1(SettingsCardCopy::kSwitchTitle));
    connect(engineSwitch_, &QAbstractButton::clicked, this, [this](bool on) {
        viewModel_.setEngineOn(on);
        refresh();
    });
    switchRow->addWidget(engineSwitch_, 0, Qt::AlignTop);
    content->addLayout(switchRow);

    auto* battery = new QHBoxLayout();
    battery->setContentsMargins(0, 0, 0, 2);
    battery->setSpacing(8);
    auto* bar = new QFrame(frame);
    bar->setFixedWidth(1);
    bar->setStyleSheet(
        QStringLiteral("background: %1; border: 0;").arg(ink(DeskColor::hairline())));
    battery->addWidget(bar);
    battery->addWidget(label(QString::fromLatin1(SettingsCardCopy::kBattery), 11, QFont::Normal,
                             DeskColor::t2(), frame),
                       1);
    content->addLayout(battery);

    auto* section = capsLabel(QStringLiteral("cloud model"), frame);
    section->setContentsMargins(0, 4, 0, 0);
    content->addWidget(section);

    auto* rows = new QVBoxLayout();
    rows->setSpacing(0);
    for (CloudPinMode mode : kAllCloudPinModes) {
        auto* row = new SettingsCloudModelRow(mode, frame);
        connect(row, &SettingsCloudModelRow::selected, this, [this](CloudPinMode chosen) {
            viewModel_.select(chosen);
            refresh();
        });
        connect(row, &SettingsCloudModelRow::stepped, this,
                [this, row](int by) { step(row, by); });
        modelRows_.push_back(row);
        rows->addWidget(row);
    }
    content->addLayout(rows);

    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    meanLine_ = label({}, 11, QFont::Normal, DeskColor::t1(), frame);
    meanLine_->setFont(mono);
    meanLine_->setContentsMargins(0, 4, 0, 0);
    content->addWidget(meanLine_);
    return frame;
}

void SettingsRootView::step(SettingsCloudModelRow* from, int by) {
    const auto at = std::find(modelRows_.begin(), modelRows_.end(), from);
    const auto index = (at - modelRows_.begin()) + by;
    if (at == modelRows_.end() || index < 0 || index >= std::ssize(modelRows_)) return;
    SettingsCloudModelRow* next = modelRows_[static_cast<std::size_t>(index)];
    next->setFocus(Qt::TabFocusReason);
    viewModel_.select(next->mode());
    refresh();
}

QWidget* SettingsRootView::updatesCard() {
    QVBoxLayout* content = nullptr;
    QFrame* frame = card(QStringLiteral("updates"), this, &content);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    versionLine_ =
        label(QStringLiteral("version ") + QString::fromStdString(viewModel_.appVersion()), 13,
              QFont::Normal, DeskColor::t0(), frame, false);
    versionLine_->setFont(mono);
    content->addWidget(versionLine_);
    updateButton_ = new QPushButton(QStringLiteral("check for updates"), frame);
    updateButton_->setFont(systemFont(13));
    updateButton_->setStyleSheet(secondaryButtonStyle());
    updateButton_->setAutoDefault(true);  // Enter presses it, as Space does
    pointingHandWhileEnabled(updateButton_);
    connect(updateButton_, &QPushButton::clicked, this, [this] { viewModel_.checkForUpdates(); });
    content->addWidget(updateButton_, 0, Qt::AlignLeft);
    return frame;
}

QWidget* SettingsRootView::makeStatusLineCard() {
    QVBoxLayout* content = nullptr;
    QFrame* frame = card(QString::fromLatin1(StatusLineCardCopy::kHeader), this, &content);
    content->addWidget(label(QString::fromLatin1(StatusLineCardCopy::kDescription), 11,
                             QFont::Normal, DeskColor::t2(), frame));
    statusLineState_ = label({}, 11, QFont::Normal, DeskColor::t1(), frame);
    statusLineState_->setObjectName(QStringLiteral("statusLineState"));
    content->addWidget(statusLineState_);
    statusLineButton_ = new QPushButton(frame);
    statusLineButton_->setObjectName(QStringLiteral("statusLineButton"));
    statusLineButton_->setFont(systemFont(13));
    statusLineButton_->setStyleSheet(secondaryButtonStyle());
    statusLineButton_->setCursor(Qt::PointingHandCursor);
    statusLineButton_->setAutoDefault(true);
    connect(statusLineButton_, &QPushButton::clicked, this, [this] {
        viewModel_.statusLineCard().press();
        refreshStatusLineCard();
    });
    content->addWidget(statusLineButton_, 0, Qt::AlignLeft);
    statusLineMessage_ = label({}, 11, QFont::Normal, DeskColor::t2(), frame);
    statusLineMessage_->setObjectName(QStringLiteral("statusLineMessage"));
    content->addWidget(statusLineMessage_);
    return frame;
}

void SettingsRootView::refreshStatusLineCard() {
    const StatusLineCardModel& model = viewModel_.statusLineCard();
    statusLineCard_->setVisible(model.isShown());
    if (!model.isShown()) return;
    statusLineState_->setText(QString::fromStdString(model.stateLine()));
    statusLineButton_->setText(QString::fromStdString(model.buttonTitle()));
    statusLineButton_->setEnabled(model.isButtonEnabled());
    statusLineMessage_->setText(QString::fromStdString(model.lastMessage()));
    statusLineMessage_->setVisible(!model.lastMessage().empty());
}

void SettingsRootView::refresh() {
    const bool available = viewModel_.isEngineSwitchEnabled();
    availabilityLine_->setText(QString::fromLatin1(available ? SettingsCardCopy::kAvailable
                                                             : SettingsCardCopy::kUnavailable));
    switchTitle_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }")
                                    .arg(ink(available ? DeskColor::t0() : DeskColor::t2())));
    switchUnavailable_->setVisible(!available);
    engineSwitch_->setEnabled(available);
    engineSwitch_->setChecked(viewModel_.displayedEngineOn());
    for (auto* row : modelRows_) row->setSelected(row->mode() == viewModel_.selectedMode());
    const auto mean = viewModel_.meanLineText();
    meanLine_->setText(mean ? QString::fromStdString(*mean) : QString());
    meanLine_->setVisible(mean.has_value());
    updateButton_->setEnabled(viewModel_.canCheckForUpdates());
    refreshStatusLineCard();
}

}  // namespace tolvin::shellapp
