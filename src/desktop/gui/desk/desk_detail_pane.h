#pragma once

// The right-hand pane: everything about the selected chat in one scrolling column at most 640
// wide (title, identity, details, what has been read, state sentence, figure, cache nudge,
// the closeout section, and the reader), or a quiet placeholder when nothing is selected.
// Its own state is the copy wash, which belongs to the pane and not to a chat, and the reader
// anchor to bring back after "read earlier". While one chat stays selected, a redraw changes
// only the parts whose faces changed, so the pane keeps its scroll position and selections.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/desk/desk_detail_faces.h"
#include "app/desk/desk_row.h"

class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace tolvin::desk {
class DeskViewModel;
}

namespace tolvin::shellapp {

class DeskReaderView;

class DeskDetailPane : public QWidget {
    Q_OBJECT

  public:
    DeskDetailPane(desk::DeskViewModel& viewModel, std::function<double()> clock,
                   QWidget* parent = nullptr);

    void reload();
    bool copiedWashing() const { return copiedWashing_; }
    // What the menu's "rename" does; the list pane opens its sheet.
    std::function<void(const desk::DeskRow&)> onRename;
    bool showsEmpty() const;
    QScrollArea* scrollArea() const { return scroll_; }

    static constexpr int kCopyWashMs = 1500;

  private:
    void buildPage();
    void showHead(const desk::DeskDetailHeadFace& face);
    void showPrompt(const desk::DeskPromptFace& face, const std::string& sessionId);
    void copyPrompt(const std::string& sessionId);
    // The selected chat's menu, under `from`.
    void openActions(QWidget* from);
    void scrollToPendingAnchor();

    desk::DeskViewModel& viewModel_;
    std::function<double()> clock_;
    QStackedLayout* stack_ = nullptr;
    QWidget* empty_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* sections_ = nullptr;
    QWidget* head_ = nullptr;
    QWidget* prompt_ = nullptr;
    DeskReaderView* reader_ = nullptr;
    std::optional<desk::DeskDetailHeadFace> shownHead_;
    std::optional<desk::DeskPromptFace> shownPrompt_;
    bool copiedWashing_ = false;
    std::optional<std::string> shownSessionId_;
    std::optional<std::string> pendingAnchor_;
    std::int64_t shownTurnCount_ = -1;
};

}  // namespace tolvin::shellapp
