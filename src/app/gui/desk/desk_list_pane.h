#pragma once

// The left column of the desk: the sort header and, under it, the scrolling list of chats
// with the worker fold and the hidden group. It is redrawn from the view model on every
// change; its only state of its own is the open rename sheet.

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>

#include "app/desk/desk_row.h"
#include "app/gui/desk/desk_rename_sheet.h"

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tolvin::desk {
class DeskViewModel;
}

namespace tolvin::shellapp {

class DeskRowView;

class DeskListPane : public QWidget {
    Q_OBJECT

  public:
    DeskListPane(desk::DeskViewModel& viewModel, QWidget* parent = nullptr);

    // Draws the view model's rows, selection, sort and folds as of `now`.
    void reload(double now);

    std::vector<DeskRowView*> rowViews() const;
    QPushButton* sortButton(desk::DeskSortOption option) const;
    QPushButton* workerFoldHeader() const { return workerHeader_; }
    QPushButton* hiddenGroupHeader() const { return hiddenHeader_; }
    bool hiddenAlertShown() const { return hiddenAlertShown_; }
    DeskRenameSheet* renameSheet() const { return renameSheet_; }
    void openRename(const desk::DeskRow& row);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void addRow(QVBoxLayout* column, const desk::DeskRow& row, bool grayed, double now);
    QPushButton* groupHeader(const QString& text, bool alert);
    void closeRename();

    desk::DeskViewModel& viewModel_;
    QWidget* sortHeader_ = nullptr;
    QPushButton* sortButtons_[3] = {};
    QScrollArea* scroll_ = nullptr;
    QPushButton* workerHeader_ = nullptr;
    QPushButton* hiddenHeader_ = nullptr;
    bool hiddenAlertShown_ = false;
    std::optional<desk::DeskRow> renamingRow_;
    QPointer<DeskRenameSheet> renameSheet_;
};

}  // namespace tolvin::shellapp
