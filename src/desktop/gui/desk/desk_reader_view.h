#pragma once

// The bottom of the detail pane: what this computer has digested of the chat, and its recent
// turns as a plain reader, code set apart. Each turn carries an anchor counted from the newest
// turn, so that a turn keeps its anchor when "read earlier" adds turns in front of it. A new
// read keeps the widgets of turns it still holds, so that their place and any selected text
// stay while the chat grows.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/desk/desk_transcript_reader.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tolvin::shellapp {

struct DeskReaderInputs {
    std::optional<std::string> digest;
    desk::DeskTranscriptReadResult readResult;
    desk::DeskReaderDepth depth;
    // Called with the anchor of the oldest turn shown, before the window grows.
    std::function<void(const std::string& anchor)> onReadEarlier;
};

class DeskReaderView : public QWidget {
    Q_OBJECT

  public:
    explicit DeskReaderView(QWidget* parent = nullptr);
    void display(DeskReaderInputs inputs);

  private:
    void buildStretch();
    void showEarlierControl(bool shown);
    void showDigest(const std::optional<std::string>& digest);
    void showTurns(const std::vector<desk::DeskReaderTurn>& turns);
    void readEarlier();

    DeskReaderInputs inputs_;
    std::optional<std::string> shownDigest_;
    QWidget* digest_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    QLabel* missing_ = nullptr;
    QWidget* stretch_ = nullptr;
    QLabel* depth_ = nullptr;
    QPushButton* earlier_ = nullptr;
    QHBoxLayout* depthRow_ = nullptr;
    QVBoxLayout* turnColumn_ = nullptr;
    std::vector<std::pair<desk::DeskReaderTurn, QWidget*>> turns_;
};

}  // namespace tolvin::shellapp
