#pragma once

// The board page's web view: loaded from its file only, navigation kept inside the page's own
// folder, no new windows, and a host object on the WebChannel through which the page reports
// its height.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QWebEnginePage>

class QWebEngineView;

namespace tolvin::shellapp {

class BoardWebPage : public QWebEnginePage {
    Q_OBJECT

  public:
    // `pageFolder`: the absolute folder holding the page; nothing outside it is loaded.
    BoardWebPage(QString pageFolder, QObject* parent);

    // A file URL inside the page's folder (after resolving "..").
    static bool isAllowed(const QUrl& url, const QString& pageFolder);

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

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

// Sets up `view` with a board page and the bridge, adds the start-of-document scripts and
// loads `pagePath`.
BoardWebPage* loadBoard(QWebEngineView& view, const QString& pagePath, BoardHostBridge& bridge);

}  // namespace tolvin::shellapp
