#pragma once

// The board page's web view: loaded from its file only, navigation kept inside the page's own
// folder, no new windows, and a host object on the WebChannel through which the page reports
// its height.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

class QWebEngineView;

namespace tolvin::shellapp {

class BoardWebPage : public QWebEnginePage {
    Q_OBJECT

  public:
    // `pageFolder`: the absolute folder holding the page; nothing outside it is loaded.
    BoardWebPage(QString pageFolder, QObject* parent);

    // An existing file inside the page's folder, after resolving ".." and symbolic links.
    static bool isAllowed(const QUrl& url, const QString& pageFolder);

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

  private:
    QString pageFolder_;
};

// Blocks every request of the page, for any resource, that `BoardWebPage::isAllowed` refuses.
class BoardRequestGuard : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT

  public:
    BoardRequestGuard(QString pageFolder, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), pageFolder_(std::move(pageFolder)) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

  private:
    QString pageFolder_;
};

// The object the page reaches as `window.tolvinHost`.
class BoardHostBridge : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;
    Q_INVOKABLE void postMessage(const QString& name, const QVariant& body);

  signals:
    // A "boardHeight" message whose body is a number.
    void heightReported(double height);
};

// A page kept inside `pageFolder`: navigations and every request of any resource refused
// outside it, no windows opened by scripts, no remote addresses from local content.
BoardWebPage* makeGuardedPage(const QString& pageFolder, QObject* parent);

// The board only shows figures: neither the view nor the surface it makes for the page takes a
// Tab stop, which would hold the keyboard where no ring can show.
void keepOutOfTabChain(QWebEngineView& view);

// Sets up `view` with a board page and the bridge, keeps it out of the Tab chain, adds the
// start-of-document scripts and loads `pagePath`.
BoardWebPage* loadBoard(QWebEngineView& view, const QString& pagePath, BoardHostBridge& bridge);

}  // namespace tolvin::shellapp
