#pragma once

// The about panel: the product's name with its version (and build, when it has one), then the
// credits centred under it: the wordmark, the line on where the work happens and the wordmark
// font's credit. One panel for the process, brought forward again when it is asked for again.

#include <memory>

class QWidget;

namespace tolvin::shellapp {

class AboutPanelWindow {
  public:
    static constexpr const char* kTitle = "About Tolvin";

    AboutPanelWindow();
    ~AboutPanelWindow();

    QWidget& window() const { return *window_; }

    // The one panel of the process, made on first use and shown at the front.
    static AboutPanelWindow& showShared();

  private:
    std::unique_ptr<QWidget> window_;
};

}  // namespace tolvin::shellapp
