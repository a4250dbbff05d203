#pragma once

// The whole content of the desk window: the header with the wordmark and the time of the last
// feed, a rule, and one row of panes: the board rail (from 1000 wide, when there is one), the
// chat list or its placeholder, the divider, and the detail pane. Everything comes from the
// view model and goes back to it; the only state here is a divider drag in progress.

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "app/desk/desk_view_texts.h"

class QLabel;
class QMenu;
class QPushButton;

namespace tolvin::desk {
class DeskViewModel;
}

namespace tolvin::shellapp {

class DeskDetailPane;
class DeskListPane;

class DeskRootView : public QWidget {
    Q_OBJECT

  public:
    // `boardRail`: the rail's web view, or none.
    DeskRootView(desk::DeskViewModel& viewModel, QWidget* boardRail, QWidget* parent = nullptr);

    // Redraws from the view model on the next turn of the event loop, once for many changes.
    void scheduleRefresh();
    void refreshNow();

    // Wall clock in seconds since the Unix epoch; tests fix it.
    std::function<double()> clock;

    DeskListPane* listPane() const { return list_; }
    DeskDetailPane* detailPane() const { return detail_; }
    QLabel* emptyListLabel() const { return emptyList_; }
    QLabel* updatedLabel() const { return updated_; }
    // The word that a file or folder could not be shown, while there is one.
    QLabel* revealFailureLabel() const { return revealFailure_; }
    // Under the header, while the transcript root cannot be read: why.
    QLabel* rootProblemLabel() const { return rootProblem_; }
    QWidget* divider() const { return divider_; }
    bool railShown() const;
    double listWidth() const;

    // Where no tray shows the status item: a "menu" button at the header's end opens `menu`,
    // and `notice`, unless empty, is shown under the header. A later call with a notice adds
    // it to a button already there.
    void showStatusMenu(QMenu* menu, const QString& notice);
    // A panel shows the status item now: the button and the notice go.
    void dropStatusMenu();
    QPushButton* statusMenuButton() const { return statusMenuButton_; }
    QLabel* statusNotice() const { return statusNotice_; }

    // The divider's drag, in content pixels from where it began.
    void dividerMoved(double translation);
    void dividerReleased(double translation);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void layoutPanes();
    double defaultListWidth() const;
    // What the list and the detail pane share: the window less the rail when it shows.
    double panesWidth() const;

    desk::DeskViewModel& viewModel_;
    QPointer<QWidget> rail_;
    QWidget* header_ = nullptr;
    QLabel* updated_ = nullptr;
    QLabel* revealFailure_ = nullptr;
    QLabel* rootProblem_ = nullptr;
    QWidget* paneRow_ = nullptr;
    DeskListPane* list_ = nullptr;
    QLabel* emptyList_ = nullptr;
    QWidget* divider_ = nullptr;
    DeskDetailPane* detail_ = nullptr;
    QPushButton* statusMenuButton_ = nullptr;
    QLabel* statusNotice_ = nullptr;
    desk::DeskDividerDragState drag_;
    QTimer refresh_;
    bool refreshWhenShown_ = false;
};

}  // namespace tolvin::shellapp
