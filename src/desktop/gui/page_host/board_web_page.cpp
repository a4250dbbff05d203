#include "desktop/gui/page_host/board_web_page.h"

#include <QChildEvent>
#include <QFile>
#include <QFileInfo>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineView>

#include "desktop/gui/widgets/register_colors.h"
#include "app/menubar/board_scripts.h"

namespace tolvin::shellapp {
namespace {

constexpr const char* kHostObjectName = "tolvinHost";

QWebEngineScript documentStartScript(const QString& name, const QString& source) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

QString webChannelLibrary() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// Gives every widget child made from now on no focus policy of its own.
class NoTabStops : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ChildPolished) {
            QObject* child = static_cast<QChildEvent*>(event)->child();
            if (child->isWidgetType()) static_cast<QWidget*>(child)->setFocusPolicy(Qt::NoFocus);
        }
        return false;
    }
};

}  // namespace

void keepOutOfTabChain(QWebEngineView& view) {
    view.setFocusPolicy(Qt::NoFocus);
    for (QWidget* child : view.findChildren<QWidget*>()) child->setFocusPolicy(Qt::NoFocus);
    view.installEventFilter(new NoTabStops(&view));
}

BoardWebPage::BoardWebPage(QString pageFolder, QObject* parent)
    : QWebEnginePage(parent), pageFolder_(std::move(pageFolder)) {}

bool BoardWebPage::isAllowed(const QUrl& url, const QString& pageFolder) {
    if (!url.isLocalFile()) return false;
    // Links are followed before comparing: a link inside the folder may point anywhere. A file
    // that does not exist resolves to nothing and is refused.
    const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
    const QString folder = QFileInfo(pageFolder).canonicalFilePath();
    if (path.isEmpty() || folder.isEmpty()) return false;
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

void BoardRequestGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (!BoardWebPage::isAllowed(info.requestUrl(), pageFolder_)) info.block(true);
}

bool BoardWebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    return isAllowed(url, pageFolder_);
}

QWebEnginePage* BoardWebPage::createWindow(WebWindowType) {
    return nullptr;
}

void BoardHostBridge::postMessage(const QString& name, const QVariant& body) {
    if (name != QLatin1String(BoardScripts::kHeightMessage)) return;
    bool isNumber = false;
    const double height = body.toDouble(&isNumber);
    const auto type = body.typeId();
    if (!isNumber || (type != QMetaType::Double && type != QMetaType::Int &&
                      type != QMetaType::LongLong && type != QMetaType::UInt)) {
        return;
    }
    emit heightReported(height);
}

BoardWebPage* makeGuardedPage(const QString& pageFolder, QObject* parent) {
    auto* webPage = new BoardWebPage(pageFolder, parent);
    // Scripts, styles, images and fetches too, not only navigations, stay inside the folder.
    webPage->setUrlRequestInterceptor(new BoardRequestGuard(pageFolder, webPage));
    webPage->setBackgroundColor(Register::bg0());
    auto* settings = webPage->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    return webPage;
}

BoardWebPage* loadBoard(QWebEngineView& view, const QString& pagePath, BoardHostBridge& bridge) {
    keepOutOfTabChain(view);
    const QFileInfo page(pagePath);
    auto* webPage = makeGuardedPage(page.absolutePath(), &view);

    auto* channel = new QWebChannel(webPage);
    channel->registerObject(QString::fromLatin1(kHostObjectName), &bridge);
    webPage->setWebChannel(channel);

    auto& scripts = webPage->scripts();
    scripts.insert(documentStartScript(QStringLiteral("tolvin-embed"),
                                       QString::fromLatin1(BoardScripts::kEmbedFlag)));
    scripts.insert(documentStartScript(
        QStringLiteral("tolvin-bridge"),
        webChannelLibrary() + QLatin1Char('\n') +
            QString::fromStdString(BoardScripts::webChannelBridge(kHostObjectName))));

    view.setPage(webPage);
    webPage->load(QUrl::fromLocalFile(page.absoluteFilePath()));
    return webPage;
}

}  // namespace tolvin::shellapp
