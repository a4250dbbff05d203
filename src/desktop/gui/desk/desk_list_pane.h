#pragma once

// The left column of the desk: the sort header and, under it, the scrolling list of chats
// with the worker fold and the hidden group. Each redraw from the view model keeps the row
// views of chats still listed, changes only what differs and reorders only when the order
// changed, so the list holds its place; its only state of its own is the open rename sheet.

#include <QPointer>
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/desk/desk_row.h"
#include "desktop/gui/desk/desk_rename_sheet.h"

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

    // In the order shown.
    std::vector<DeskRowView*> rowViews() const;
    QPushButton* sortButton(desk::DeskSortOption option) const;
    // Each header while it is shown, else none.
    QPushButton* workerFoldHeader() const;
    QPushButton* hiddenGroupHeader() const;
    QScrollArea* scrollArea() const { return scroll_; }
    bool hiddenAlertShown() const { return hiddenAlertShown_; }
    DeskRenameSheet* renameSheet() const { return renameSheet_; }
    void openRename(const desk::DeskRow& row);
    // The one chat or header of the list that Tab reaches.
    QWidget* tabStop() const { return tabStop_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    // The arrow keys, Home and End move the keyboard along the list; Enter or Space opens the
    // chat it is on (or folds a group open or shut); Shift+F10 and the Menu key open its menu.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The row view of a chat, made on its first showing.
    DeskRowView* rowView(const desk::DeskRow& row, bool grayed, double now);
    QPushButton* groupHeader(const char* name);
    void setHeaderText(QPushButton* header, const QString& text);
    void showInOrder(const std::vector<QWidget*>& order);
    void closeRename();
    void placeTabStop();
    void setTabStop(QWidget* stop);
    bool moveKeyboardTo(std::ptrdiff_t index);
    void open(QWidget* widget);

    desk::DeskViewModel& viewModel_;
    QWidget* sortHeader_ = nullptr;
    QPushButton* sortButtons_[3] = {};
    std::optional<desk::DeskSortOption> shownSort_;
    QScrollArea* scroll_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    std::map<std::string, DeskRowView*> rowViews_;
    std::vector<QWidget*> order_;
    QPointer<QWidget> tabStop_;
    QPushButton* workerHeader_ = nullptr;
    QPushButton* hiddenHeader_ = nullptr;
    QWidget* hiddenAlert_ = nullptr;
    bool hiddenAlertShown_ = false;
    std::optional<desk::DeskRow> renamingRow_;
    QPointer<DeskRenameSheet> renameSheet_;
};

}  // namespace tolvin::shellapp
