#pragma once

// The small sheet in which the user types a new title for a chat. Save is the default button
// and stays disabled while the title is blank.

#include <QDialog>
#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

namespace tolvin::shellapp {

class DeskRenameSheet : public QDialog {
    Q_OBJECT

  public:
    DeskRenameSheet(const std::string& initialTitle, QWidget* parent);

    std::function<void(const std::string&)> onSave;  // the trimmed title
    std::function<void()> onCancel;

    // Does nothing while the trimmed text is empty; otherwise hands it to onSave.
    void save();
    QLineEdit* field() const { return field_; }
    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

  protected:
    void reject() override;

  private:
    QLineEdit* field_;
    QPushButton* saveButton_;
    QPushButton* cancelButton_;
};

}  // namespace tolvin::shellapp
