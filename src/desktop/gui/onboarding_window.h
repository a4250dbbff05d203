#pragma once

// The one-screen welcome of the first launch: what tolvin is, what it reads, that the data
// stays on this computer, the legal links, the computer's detected capabilities and one
// "I agree" button, the default: Return presses the control that has the keyboard, "I agree"
// at the start, a link when Tab has reached it. Agreeing writes the onboarded marker and hands
// control back; closing the window without agreeing quits.

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/capability_manifest.h"
#include "app/legal/legal_documents.h"

class QLabel;
class QWidget;

namespace tolvin::shellapp {

class RegisterButton;
class RegisterLinkButton;

class OnboardingWindowController : public QObject {
    Q_OBJECT

  public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 420;

    struct Options {
        // Asks the application to quit when not given.
        std::function<void()> terminateApp;
        // Paths::writeOnboardingMarker into the application folder (or `baseDirectory`).
        std::function<void(double nowUnixSeconds)> writeOnboardingMarker;
        std::optional<std::string> baseDirectory;
        std::function<void(QWidget&)> presentWindow;
        // A modal warning with one "OK" when not given.
        std::function<void(QWidget&)> presentMarkerWriteFailureAlert;
        // The shared legal window when not given.
        std::function<void(LegalDocument)> openLegalDocument;
        std::function<double()> now;
    };

    OnboardingWindowController(CapabilityManifest capabilities, std::function<void()> onComplete,
                               Options options = {});
    ~OnboardingWindowController() override;

    // Nothing at all when the onboarded marker exists already.
    void show();
    void agree();
    void complete();
    void openTermsLink();
    void openPrivacyLink();

    QWidget& window() const { return *window_; }
    bool hasAgreed() const { return hasAgreed_; }
    std::optional<double> consentTimestamp() const { return consentTimestamp_; }
    RegisterButton* agreeButton() const { return agreeButton_; }
    RegisterLinkButton* termsLink() const { return termsLink_; }
    RegisterLinkButton* privacyLink() const { return privacyLink_; }
    QLabel* capabilityLabel() const { return capabilityLabel_; }

    std::function<void()> onWindowWillClose;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildWelcomeStep();
    void windowWillClose();

    std::unique_ptr<QWidget> window_;
    QWidget* container_ = nullptr;
    CapabilityManifest capabilities_;
    std::function<void()> onComplete_;
    Options options_;
    std::optional<double> consentTimestamp_;
    bool hasAgreed_ = false;
    // Until the window is first active: then "I agree" takes the keyboard with the ring.
    bool ringOnAgreeAtActivation_ = false;
    RegisterButton* agreeButton_ = nullptr;
    RegisterLinkButton* termsLink_ = nullptr;
    RegisterLinkButton* privacyLink_ = nullptr;
    QLabel* capabilityLabel_ = nullptr;
};

// The wordmark font at `points` when it is installed or can be registered from the installed
// resources, else the heavy system font.
QFont wordmarkFont(double points);
// Whether wordmarkFont gives the wordmark's own font.
bool wordmarkFontAvailable();

}  // namespace tolvin::shellapp
