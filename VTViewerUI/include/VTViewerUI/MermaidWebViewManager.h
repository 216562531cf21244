#pragma once

#include "VTViewerUI/MermaidBridge.h"
#include "VTViewerUI/PendingRenders.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <QWebEnginePage>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QTimer;
class QWebChannel;
class QWebEngineView;

// Receives the page's messages on the channel under the name "mermaidRenderer".
class ScriptMessageHandler : public QObject {
    Q_OBJECT
public:
    explicit ScriptMessageHandler(std::function<void(const QVariant&)> delegate) : m_delegate(std::move(delegate)) {}
    Q_INVOKABLE void postMessage(const QJsonValue& body);

private:
    std::function<void(const QVariant&)> m_delegate;
};

// The diagram page's web page: it stays on the page it was given (no navigation, no new windows)
// and reports loads that fail.
class NavigationDelegate : public QWebEnginePage {
    Q_OBJECT
public:
    explicit NavigationDelegate(QObject* parent = nullptr);
    void setPageUrl(const QUrl& url) { m_pageUrl = url; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    QUrl m_pageUrl;
};

// Owns the one web page and its view, the view made in a step of its own (`makeView`). The view has
// no parent of its own: a window that shows it borrows it and hands it back before it goes away.
class WebViewStore : public QObject {
    Q_OBJECT
public:
    WebViewStore();
    ~WebViewStore() override;
    void makeView();

    QWebEngineView* webView() const { return m_webView; } // null until makeView()
    NavigationDelegate* page() const { return m_page; }
    std::function<void(const QVariant&)> messageHandler;

private:
    QWebEngineView* m_webView;
    NavigationDelegate* m_page;
    QWebChannel* m_channel;
    ScriptMessageHandler* m_handler;
};

// The application side of the diagram page: one shared web view loading "mermaid.html" once, render
// requests sent as script calls and answered by messages matched by render identifier, requests held
// back until the page is ready, and exported diagrams put on the pasteboard. Main thread only.
class MermaidWebViewManager : public QObject, public MermaidBridge {
    Q_OBJECT
public:
    using RenderResult = MermaidRenderResult;
    using Completion = MermaidBridge::Completion;

    // A render the page has not answered by then fails; a cold engine start takes a few seconds.
    static constexpr std::chrono::milliseconds defaultRenderTimeout{30000};

    // The one manager, its view and page made (and their load started) on the first call.
    static MermaidWebViewManager& shared();
    // The one manager as it is: the engine's warm-up makes the view and page in steps of its own.
    static MermaidWebViewManager& instance();

    // The program's console, clipboard, notification centre and bundle; set before the first use.
    static void setHost(MermaidHost host);
    static const MermaidHost& host();

    QWebEngineView* webView();
    QWidget* webViewWidget() override;
    // Drops the web view and its page (the engine's page process ends) when no window shows it and
    // no render is out; the next use makes and loads them again.
    bool releaseWebView() override;
    // Drops the web view and its page whatever shows them: at the application's end, before the
    // engine's profile goes (a page that outlives its profile crashes the engine).
    void dropAtExit();
    // One step of making the page (engine start, page, view, page load); true while steps remain.
    bool prepareNext(QString& stepTaken) override;
    void loadMermaidPage();
    // Starts or queues one render; the completion runs once, on the main thread, after this returns.
    void renderDiagram(const QString& code, Completion completion) override;
    void executeRender(const QString& code, const QUuid& renderID);
    void exportDiagram() override;
    void togglePan() override;
    void zoomIn() override;
    void zoomOut() override;
    void resetZoom() override;

    // One message body from the page (what the channel object receives).
    void handleMessage(const QVariant& body);

    void setRenderTimeout(std::chrono::milliseconds timeout) { m_renderTimeout = timeout; }
    bool isInitialized() const { return m_isInitialized; }
    int pendingRenderCount() const { return int(m_pendingRenderTasks.size()); }
    int waitingRenderCount() const { return m_renders.size(); }
    QUrl pageUrl() const { return m_pageUrl; }

    // The script text of one render: the source (line breaks made uniform) and the identifier as
    // JSON string literals, never spliced into the script as code.
    static QString renderCall(const QString& code, const QUuid& renderID);
    static QString renderIdText(const QUuid& renderID);

private:
    MermaidWebViewManager();
    void ensureWebView();
    void makePage();
    void copyImageToPasteboard(const QImage& image);
    void finish(const QUuid& renderID, const RenderResult& result);
    void failAll(const QString& reason);
    void runCommand(const QString& script, const QString& logLabel);

    std::unique_ptr<WebViewStore> m_webViewStore;
    bool m_engineStarted = false;
    bool m_pageRequested = false; // the page's load was asked for in this store
    bool m_isInitialized = false;
    std::vector<std::function<void(const QString&)>> m_pendingRenderTasks;
    PendingRenders<QUuid> m_renders{this};
    QUrl m_pageUrl;
    QString m_unavailable; // why no page can answer, when that is known
    std::chrono::milliseconds m_renderTimeout = defaultRenderTimeout;
};
