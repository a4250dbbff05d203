#pragma once

// The settings window's content: a "settings" header over a scrolling column of the "speed"
// card (the local model switch, the battery note and the cloud model rows with the mean line)
// and the "updates" card (the version and the update button). Everything it shows is read
// from the view model on each refresh; a row tap or a switch turn goes back to it.

#include <QAbstractButton>
#include <QWidget>
#include <vector>

#include "app/settings/cloud_pin_mode.h"

class QLabel;
class QPushButton;

namespace tolvin::shellapp {

class SettingsViewModel;

namespace SettingsCardCopy {
inline constexpr const char* kAvailable =
    "The local model reads and prepares your chats on this computer. free, always on, takes its "
    "time.";
inline constexpr const char* kUnavailable = "The local model is not available on this computer.";
inline constexpr const char* kSwitchOff =
    "turn it off and your cloud model becomes the main button on every chat. it still runs only "
    "when you click.";
inline constexpr const char* kSwitchTitle = "the local model";
inline constexpr const char* kSwitchUnavailable = "not available on this computer.";
inline constexpr const char* kBattery =
    "tolvin uses your computer's own AI. it runs on battery too; plugged in is best.";
inline constexpr const char* kRecommended = "recommended";
}  // namespace SettingsCardCopy

// An on/off switch: a track, accent when on, with a round knob; faded while disabled. Space
// and Enter turn it.
class SettingsSwitch : public QAbstractButton {
    Q_OBJECT

  public:
    explicit SettingsSwitch(QWidget* parent);
    QSize sizeHint() const override { return {34, 20}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// One cloud model choice: the radio mark, the name (with "recommended" on haiku) and its
// description; the whole row takes the tap, and the keyboard: Space or Enter chooses it, the
// arrow keys step to the choice before or after, as in a group of radio buttons.
class SettingsCloudModelRow : public QWidget {
    Q_OBJECT

  public:
    SettingsCloudModelRow(CloudPinMode mode, QWidget* parent);
    CloudPinMode mode() const { return mode_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool isHovering() const { return hovering_; }

  signals:
    void selected(CloudPinMode mode);
    // -1 for the choice before, +1 for the one after.
    void stepped(int by);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    CloudPinMode mode_;
    bool selected_ = false;
    bool hovering_ = false;
};

class SettingsRootView : public QWidget {
    Q_OBJECT

  public:
    SettingsRootView(SettingsViewModel& viewModel, QWidget* parent);

    // Reads everything again from the view model.
    void refresh();

    const std::vector<SettingsCloudModelRow*>& modelRows() const { return modelRows_; }
    SettingsSwitch* engineSwitch() const { return engineSwitch_; }
    QLabel* meanLine() const { return meanLine_; }
    QLabel* availabilityLine() const { return availabilityLine_; }
    QLabel* switchTitle() const { return switchTitle_; }
    QLabel* switchUnavailable() const { return switchUnavailable_; }
    QPushButton* updateButton() const { return updateButton_; }
    QWidget* statusLineCard() const { return statusLineCard_; }
    QPushButton* statusLineButton() const { return statusLineButton_; }
    QLabel* statusLineState() const { return statusLineState_; }
    QLabel* statusLineMessage() const { return statusLineMessage_; }
    QLabel* versionLine() const { return versionLine_; }

  private:
    QWidget* speedCard();
    QWidget* updatesCard();
    QWidget* makeStatusLineCard();
    void refreshStatusLineCard();
    void step(SettingsCloudModelRow* from, int by);

    SettingsViewModel& viewModel_;
    std::vector<SettingsCloudModelRow*> modelRows_;
    SettingsSwitch* engineSwitch_ = nullptr;
    QLabel* meanLine_ = nullptr;
    QLabel* availabilityLine_ = nullptr;
    QLabel* switchTitle_ = nullptr;
    QLabel* switchUnavailable_ = nullptr;
    QPushButton* updateButton_ = nullptr;
    QLabel* versionLine_ = nullptr;
    QWidget* statusLineCard_ = nullptr;
    QPushButton* statusLineButton_ = nullptr;
    QLabel* statusLineState_ = nullptr;
    QLabel* statusLineMessage_ = nullptr;
};

}  // namespace tolvin::shellapp
