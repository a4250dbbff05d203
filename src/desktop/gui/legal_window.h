#pragma once

// The one legal window: the terms of use or the privacy policy, rendered from Markdown into a
// read-only text view, 640 by 720 (no smaller than 480 by 360), centred once when made. Opening
// a document re-reads its file; a document that cannot be shown leaves its failure sentence.

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/legal/legal_documents.h"
#include "app/legal/legal_markdown.h"

class QTextDocument;
class QTextEdit;
class QWidget;

namespace tolvin::shellapp {

class LegalWindowController : public QObject {
    Q_OBJECT

  public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 720;
    static constexpr int kMinimumWidth = 480;
    static constexpr int kMinimumHeight = 360;
    static constexpr int kTextInset = 28;

    using LoadMarkdown = std::function<std::optional<std::string>(LegalDocument)>;

    // `loadMarkdown` defaults to the installed (or checkout) document files; `presentWindow`
    // to raising and activating the window.
    explicit LegalWindowController(LoadMarkdown loadMarkdown = {},
                                   std::function<void(QWidget&)> presentWindow = {});
    ~LegalWindowController() override;

    void show(LegalDocument document);
    bool isVisible() const;

    QWidget& window() const { return *window_; }
    QTextEdit& textView() const { return *textView_; }
    std::optional<LegalDocument> currentDocument() const { return currentDocument_; }
    bool lastRenderFailed() const { return lastRenderFailed_; }

    std::function<void()> onWindowWillClose;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void render(LegalDocument document);

    std::unique_ptr<QWidget> window_;
    QTextEdit* textView_ = nullptr;
    LoadMarkdown loadMarkdown_;
    std::function<void(QWidget&)> presentWindow_;
    std::optional<LegalDocument> currentDocument_;
    bool lastRenderFailed_ = false;
};

namespace LegalDocuments {
// Shows the document in the one shared window, made on the first call.
void open(LegalDocument document);
// The shared window's controller, when one was made.
LegalWindowController* shared();
}  // namespace LegalDocuments

// Fills `document` with the runs in the legal window's styles.
void fillLegalDocument(QTextDocument& document, const std::vector<LegalRun>& runs);

}  // namespace tolvin::shellapp
