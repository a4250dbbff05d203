// The first-launch road: onboarding, consent, the first scan with its progress in the
// dropdown, and the engine that follows it.

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "app/shell/claude_account.h"
#include "app/shell/config_file.h"
#include "app/shell/effective_plan.h"
#include "app/shell/install_layout.h"
#include "app/shell/markers.h"
#include "app/shell/plan.h"
#include "base/files/file_system.h"
#include "base/numbers/money_format.h"
#include "base/numbers/saturating.h"
#include "desktop/gui/dropdown_panel.h"
#include "desktop/gui/onboarding_window.h"
#include "desktop/program/app_delegate.h"
#include "desktop/program/scan_runner.h"
#include "desktop/program/status_item_controller.h"
#include "desktop/program/system_log.h"
#include "platform/shell/system_capabilities.h"

namespace tolvin::shellapp {
namespace {

double nowUnixSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void onMainThread(std::function<void()> task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

std::int64_t tokenTotal(const ReceiptTokens& tokens) {
    std::int64_t sum = addSaturating(tokens.input, tokens.output);
    sum = addSaturating(sum, tokens.cache_read);
    return addSaturating(sum, tokens.cache_write);
}

}  // namespace

void AppDelegate::startOnboarding() {
    OnboardingWindowController::Options options;
    options.writeOnboardingMarker = [](double now) {
        Paths::writeOnboardingMarker(now, RealFileSystem::shared());
    };
    const std::weak_ptr<AppDelegate*> weak = self_;
    onboarding_ = std::make_unique<OnboardingWindowController>(
        SystemCapabilities::detect(nowUnixSeconds()),
        [weak] {
            if (auto self = weak.lock(); self && *self) (*self)->completeOnboarding();
        },
        std::move(options));
    onboarding_->onWindowWillClose = [this] { accountedClose(onboardingAccountedOpen_); };
    onboardingAccountedOpen_ = true;
    windowLife_.windowOpened();
    onboarding_->show();
}

void AppDelegate::completeOnboarding() {
    // The controller may be the caller: it goes once its call has returned.
    if (onboarding_) onboarding_.release()->deleteLater();
    registerLaunchAtLoginOnFirstConsent();
    startRunningUI();
    beginFirstScan();
}

bool AppDelegate::loginItemUsable() const {
    const char* dev = std::getenv("TOLVIN_DEV");
    return isInstalled() || (dev != nullptr && std::strcmp(dev, "1") == 0);
}

void AppDelegate::registerLaunchAtLoginOnFirstConsent() {
    if (!loginItemUsable()) {
        logLine(
            "tolvin: skipping launch-at-login auto-registration (unbundled dev build, TOLVIN_DEV "
            "not set)");
        return;
    }
    const auto result = options_.launchAtLogin->registerItem();
    logLine(result.succeeded ? "tolvin: launch at login registered on first consent"
                             : "tolvin: launch at login registration failed on first consent "
                               "(expected in an unbundled dev build): " +
                                   result.reason);
}

void AppDelegate::beginFirstScan() {
    openDropdownAtStatusItem();
    const std::weak_ptr<AppDelegate*> weak = self_;
    scanRunner_ = std::make_unique<ScanRunner>(daemonOptions());
    try {
        scanRunner_->run(
            onMainThread,
            [weak](ScanRunner::Progress progress) {
                auto self = weak.lock();
                if (!self || !*self || !(*self)->dropdown_) return;
                (*self)->dropdown_->updateFileProgress(progress.filesFound, progress.filesTotal,
                                                       progress.tokensMetered);
            },
            [weak](const RunOnceReport& report) {
                if (auto self = weak.lock(); self && *self) (*self)->handleScanCompletion(report);
            });
    } catch (const std::exception& error) {
        // Without the scan the engine's own start-up pass meters the history instead.
        logLine(std::string("tolvin: cannot start the first scan: ") + error.what());
        scanRunner_.reset();
        startEngineIfNeeded();
    }
}

void AppDelegate::openDropdownAtStatusItem() {
    if (statusItem_ && dropdown_) dropdown_->showAt(statusItem_->dropdownAnchor());
}

void AppDelegate::handleScanCompletion(const RunOnceReport& report) {
    // The scan's thread has handed its report over and ends on its own.
    scanRunner_.reset();
    if (erased_ || terminated_) return;
    if (report.rootProblem) {
        refuseScanOfUnreadableRoot(*report.rootProblem);
        return;
    }
    const FileSystem& fs = RealFileSystem::shared();
    // When it is not written, the statement window finds no receipt and says so.
    configWriter_.writeReceipt(report.lifetimeReceipt, report.lifetimeParts.get(),
                               ReceiptFile::defaultPath(), fs, daemonOptions().root);
    const ReceiptTotals& totals = report.lifetimeReceipt.totals;
    const std::optional<Plan> plan = PlanPreference::load(UserDefaults::standard());
    lookAtProjectsRootNow(&report.feed);
    if (dropdown_ && totals.sessions != 0) {
        const ClaudeAccountInfo account =
            ClaudeAccountReader::read(ClaudeAccountReader::defaultPath(fs), fs);
        if (EffectivePlan::isCashState(plan, account)) {
            dropdown_->completeScan(
                QStringLiteral("metered at list rates"),
                QString::fromStdString(MoneyFormat::groupedUSD(totals.spent_usd)), report.feed);
        } else {
            dropdown_->completeScan(
                QStringLiteral("tokens metered"),
                QString::fromStdString(MoneyFormat::groupedInteger(tokenTotal(totals.tokens))),
                report.feed);
        }
    } else if (dropdown_) {
        dropdown_->showEmptyComputer();
    }
    latestFeed_ = report.feed;
    if (statusItem_) statusItem_->render(report.feed, plan);
    rewriteConfigFile();
    // The engine lock, as at every launch: the scan has just written the feed, whose age would
    // say nothing.
    startEngineIfNeeded();
    // Without a tray the desk is the application's face from here on.
    if (trayless()) showDeskWindow();
}

void AppDelegate::refuseScanOfUnreadableRoot(const std::string& problem) {
    // The scan wrote nothing, and its empty figures are no history: the receipt on disk stays,
    // and every window says why in place of the figures. The engine keeps looking at the root
    // and reads it once it can.
    logLine("tolvin: " + problem);
    noteProjectsRootProblem(problem);
    if (latestFeed_) {
        if (dropdown_) dropdown_->showEmptyComputer();
    } else {
        showWithoutFeed();
    }
    startEngineIfNeeded();
    if (trayless()) showDeskWindow();
}

}  // namespace tolvin::shellapp
