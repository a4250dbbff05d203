#pragma once

// One chat of the desk's list: its dot and name, the project and age, a caption about its
// cache or prompt, and the figure on the right. A click selects it; a secondary click opens
// its menu, whose actions go to the desk view model.

#include <QWidget>
#include <functional>

#include "app/desk/desk_row.h"
#include "app/desk/desk_row_menu.h"

namespace tolvin::desk {
class DeskViewModel;
}

namespace tolvin::shellapp {

class DeskRowView : public QWidget {
    Q_OBJECT

  public:
    DeskRowView(desk::DeskRow row, bool isSelected, desk::DeskViewModel& viewModel,
                bool forceGrayed, double now, QWidget* parent = nullptr);

    std::function<void(const desk::DeskRow&)> onRename;
    std::function<void(const std::string&)> onSelect;

    const desk::DeskRow& row() const { return row_; }
    bool isSelected() const { return isSelected_; }
    bool showsRedBar() const { return redBar_; }
    double rowOpacity() const { return opacity_; }
    // Carries out one menu action through the view model.
    void perform(desk::DeskRowMenuAction action);
    static void perform(desk::DeskViewModel& viewModel, const desk::DeskRow& row,
                        const std::function<void(const desk::DeskRow&)>& onRename,
                        desk::DeskRowMenuAction action);
    // The menu as it opens now; also what a test inspects.
    std::vector<desk::DeskRowMenuGroup> menuGroups() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    desk::DeskRow row_;
    bool isSelected_;
    desk::DeskViewModel& viewModel_;
    bool redBar_ = false;
    double opacity_ = 1.0;
};

}  // namespace tolvin::shellapp
