#pragma once

// One chat of the desk's list: its dot and name, the project and age, a caption about its
// cache or prompt, and the figure on the right. A click selects it; a secondary click opens
// its menu, whose actions go to the desk view model. A row view lives as long as its chat is
// listed: each redraw hands it the chat's row again and it changes only what differs.

#include <QWidget>
#include <functional>
#include <optional>

#include "app/desk/desk_row.h"
#include "app/desk/desk_row_menu.h"
#include "app/desk/desk_view_texts.h"

class QLabel;

namespace tolvin::desk {
class DeskViewModel;
}

namespace tolvin::shellapp {

namespace DeskUi {
class Dot;
class ElidedLabel;
}  // namespace DeskUi

class DeskRowView : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kMinimumHeight = 56;

    explicit DeskRowView(desk::DeskViewModel& viewModel, QWidget* parent = nullptr);

    // Draws `row` as of `now`.
    void display(const desk::DeskRow& row, bool isSelected, bool forceGrayed, double now);

    std::function<void(const desk::DeskRow&)> onRename;
    std::function<void(const std::string&)> onSelect;

    const desk::DeskRow& row() const { return row_; }
    bool isSelected() const { return face_.isSelected; }
    bool showsRedBar() const { return face_.redBar; }
    double rowOpacity() const { return face_.opacity; }
    // Carries out one menu action through the view model.
    void perform(desk::DeskRowMenuAction action);
    static void perform(desk::DeskViewModel& viewModel, const desk::DeskRow& row,
                        const std::function<void(const desk::DeskRow&)>& onRename,
                        desk::DeskRowMenuAction action);
    // The menu as it opens now; also what a test inspects.
    std::vector<desk::DeskRowMenuGroup> menuGroups() const;
    // The menu for the keyboard (Shift+F10, the Menu key): under the row's name, not where the
    // pointer happens to be.
    void openMenuFromKeyboard();
    // The menu of `row` at `at`, until it closes; what the row and the detail pane open.
    static void showMenu(desk::DeskViewModel& viewModel, const desk::DeskRow& row,
                         const std::function<void(const desk::DeskRow&)>& onRename, QPoint at);

    // At least 56 tall, and never shorter than its lines: a full list scrolls instead.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void draw(const desk::DeskRowFace& face);

    desk::DeskViewModel& viewModel_;
    desk::DeskRow row_;
    std::optional<desk::DeskRowFace> shown_;
    desk::DeskRowFace face_;
    DeskUi::Dot* dot_ = nullptr;
    DeskUi::ElidedLabel* name_ = nullptr;
    DeskUi::ElidedLabel* secondLine_ = nullptr;
    QWidget* captionLine_ = nullptr;
    DeskUi::ElidedLabel* caption_ = nullptr;
    QLabel* figure_ = nullptr;
};

}  // namespace tolvin::shellapp
