/*
 * Runs the diagram page inside the web engine: it loads the page, sends it render and zoom
 * scripts, and turns its messages into finished renders or a copied image. A render is filed under
 * a fresh id, its script runs at once or waits until the page reports that it is ready, and the
 * page's later message with that id completes it. Script errors, load failures and a stopped page
 * process end renders through the same registry. What the surrounding program must supply, such as
 * the page's path, logging and the clipboard, comes from the host, so setHost has to run before
 * the page is first loaded.
 */
#include "VTViewerUI/MermaidWebViewManager.h"

#include "VTViewerUI/Base64.h"

#include <QCoreApplication>
#include <QJsonValue>
#include <QPainter>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <nlohmann/json.hpp>

namespace {

// The page's script has to look the handler up on the web channel under exactly this name, or no
// message arrives.
const QString kMessageHandlerName = QStringLiteral("mermaidRenderer");

// Evaluation failures come back as a value: the page's functions may throw, and runJavaScript
// itself reports nothing but the result.
QString guarded(const QString& call) {
    // For "zoomIn()" the page runs "try { zoomIn(); return { ok: true }; }" inside a function
    // called on the spot. The call's own return value is dropped, and ok means only that it
    // returned without throwing.
    return QStringLiteral("(function () { try { ") + call +
           QStringLiteral("; return { ok: true }; } catch (e) { return { ok: false, error: String(e && e.message ? "
                          "e.message : e) }; } })()");
}

// Null when the guarded call ran, otherwise why it did not.
std::optional<QString> evaluationError(const QVariant& result) {
    // A script that yields no map, for instance because it did not parse, gives an empty map here.
    // It then counts as a failure and gets the general text below.
    const QVariantMap map = result.toMap();
    if (map.value(QStringLiteral("ok")).toBool())
        return std::nullopt;
    const QString error = map.value(QStringLiteral("error")).toString();
    return error.isEmpty() ? QStringLiteral("The script could not be evaluated.") : error;
}

QString jsonString(const QString& text) {
    // ensure_ascii: every non-ASCII character is written as an escape, so no character can end the
    // literal or the line.
    return QString::fromStdString(nlohmann::json(text.toStdString()).dump(-1, ' ', true));
}

QString uniformLineBreaks(QString code) {
    // The pair must go first: if single carriage returns were replaced before it, "a\r\nb" would
    // become "a\n\nb" and gain an empty line.
    code.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    code.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    code.replace(QChar(0x2028), QLatin1Char('\n'));
    code.replace(QChar(0x2029), QLatin1Char('\n'));
    return code;
}

// Chromium writes "qrc:///x" where we wrote "qrc:/x": the same page.
bool samePage(const QUrl& a, const QUrl& b) {
    // Query and fragment are ignored. An empty b, the state before a page address is set, matches
    // nothing.
    return !b.isEmpty() && a.scheme() == b.scheme() && a.path() == b.path();
}

// Checks the stored type rather than convertibility, since a QVariant holding a number would also
// convert to a string.
bool isText(const QVariant& v) {
    return v.typeId() == QMetaType::QString;
}

std::optional<QUuid> renderIdOf(const QVariantMap& body) {
    const QVariant value = body.value(QStringLiteral("renderID"));
    if (!isText(value))
        return std::nullopt;
    const QString text = value.toString();
    const QUuid id = QUuid::fromString(text);
    // 36 characters is the form without braces, 32 hex digits and 4 hyphens, which renderIdText
    // writes. The length test turns away the braced form, which QUuid would parse as well.
    if (text.size() != 36 || id.isNull())
        return std::nullopt;
    return id;
}

} // namespace

// ---- ScriptMessageHandler, NavigationDelegate, WebViewStore

void ScriptMessageHandler::postMessage(const QJsonValue& body) {
    if (m_delegate)
        m_delegate(body.toVariant());
}

NavigationDelegate::NavigationDelegate(QObject* parent) : QWebEnginePage(parent) {
    connect(this, &QWebEnginePage::loadingChanged, this, [](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
            MermaidWebViewManager::host().log(QStringLiteral("WebView provisional load failed: ") + info.errorString());
    });
}

bool NavigationDelegate::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    // The page itself, and nothing else: no link, script or form leads away from it.
    return isMainFrame && samePage(url, m_pageUrl);
}

// With no page to hand back, the engine drops each request for a new window or tab.
QWebEnginePage* NavigationDelegate::createWindow(WebWindowType) {
    return nullptr;
}

void NavigationDelegate::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int,
                                                  const QString&) {
    if (level == ErrorMessageLevel)
        qWarning("mermaid page: %s", qPrintable(message));
}

// Page, channel and handler are children of the store. The view is left null until makeView, so
// that creating it can be a step of its own.
WebViewStore::WebViewStore()
    : m_webView(nullptr), m_page(new NavigationDelegate(this)), m_channel(new QWebChannel(this)), m_handler(nullptr) {
    QWebEngineSettings* settings = m_page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    // Lets the colour behind the view show through wherever the page paints nothing.
    m_page->setBackgroundColor(Qt::transparent);

    QPointer<WebViewStore> self = this;
    m_handler = new ScriptMessageHandler([self](const QVariant& body) {
        if (self && self->messageHandler)
            self->messageHandler(body);
    });
    m_handler->setParent(this);
    m_channel->registerObject(kMessageHandlerName, m_handler);
    m_page->setWebChannel(m_channel);
}

void WebViewStore::makeView() {
    if (m_webView)
        return;
    // Made without a parent so that a window can take it in and give it back; the store deletes
    // it.
    m_webView = new QWebEngineView;
    m_webView->setPage(m_page);
    m_webView->setContextMenuPolicy(Qt::NoContextMenu);
    m_webView->setObjectName(QStringLiteral("MermaidWebView"));
}

WebViewStore::~WebViewStore() {
    m_channel->deregisterObject(m_handler);
    delete m_webView; // before its page, which this store owns
}

// ---- MermaidWebViewManager

namespace {
// A function-local static is built on first use, so setHost also works when another file calls it
// while static objects are still being initialised, as the linked engine does.
MermaidHost& theHost() {
    static MermaidHost host;
    return host;
}
} // namespace

void MermaidWebViewManager::setHost(MermaidHost host) {
    theHost() = std::move(host);
}

const MermaidHost& MermaidWebViewManager::host() {
    return theHost();
}

MermaidWebViewManager& MermaidWebViewManager::instance() {
    // Held by pointer, so no destructor runs at exit; dropAtExit takes down the page and view
    // instead.
    static MermaidWebViewManager* manager = new MermaidWebViewManager; // kept for the whole run
    return *manager;
}

MermaidWebViewManager& MermaidWebViewManager::shared() {
    // The preparation runs on the first call only. After a release, webView() or renderDiagram()
    // builds the page again, not this function.
    static MermaidWebViewManager& manager = [&]() -> MermaidWebViewManager& {
        MermaidWebViewManager& made = instance();
        made.ensureWebView();
        return made;
    }();
    return manager;
}

MermaidWebViewManager::MermaidWebViewManager() {
    // The connection is made only if the application object already exists when the manager is
    // first used.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &MermaidWebViewManager::dropAtExit);
}

// Each line only resets state, so a second call, from aboutToQuit and then from main, does no
// harm. Completions still registered in m_renders are not called here.
void MermaidWebViewManager::dropAtExit() {
    m_pendingRenderTasks.clear();
    m_webViewStore.reset();
    m_pageRequested = false;
    m_isInitialized = false;
}

void MermaidWebViewManager::ensureWebView() {
    QString step;
    while (prepareNext(step)) {
    }
}

// Takes at most one step, so a caller can spread the start over several turns of the event loop. A
// fresh manager reports "engine start", "page" and "view" with true, then "page load" with false;
// a fifth call gives an empty step and false. The last step therefore shows only in stepTaken, not
// in the return value.
bool MermaidWebViewManager::prepareNext(QString& stepTaken) {
    stepTaken.clear();
    if (!m_engineStarted) {
        stepTaken = QStringLiteral("engine start");
        // The engine itself starts with its first profile: one step that cannot be cut smaller.
        QWebEngineProfile::defaultProfile();
        m_engineStarted = true;
        return true;
    }
    if (!m_webViewStore) {
        stepTaken = QStringLiteral("page");
        makePage();
        return true;
    }
    if (!m_webViewStore->webView()) {
        stepTaken = QStringLiteral("view");
        m_webViewStore->makeView();
        return true;
    }
    if (!m_pageRequested) {
        stepTaken = QStringLiteral("page load");
        // Stays set even if the page cannot be found, so the lookup is not repeated on each call;
        // releaseWebView and dropAtExit clear it.
        m_pageRequested = true;
        loadMermaidPage();
    }
    return false;
}

void MermaidWebViewManager::makePage() {
    m_webViewStore = std::make_unique<WebViewStore>();
    m_pageRequested = false;
    QPointer<MermaidWebViewManager> self = this;
    m_webViewStore->messageHandler = [self](const QVariant& body) {
        if (self)
            self->handleMessage(body);
    };
    NavigationDelegate* page = m_webViewStore->page();
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        // A finished load only lifts the unavailable state. Renders keep waiting for the page's
        // own "mermaidReady" message.
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus && samePage(info.url(), m_pageUrl)) {
            m_unavailable.clear();
        } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && !m_isInitialized &&
                   samePage(info.url(), m_pageUrl)) {
            m_unavailable = QStringLiteral("The diagram page could not be loaded: ") + info.errorString();
            failAll(m_unavailable);
        }
    });
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus, int) {
                MermaidWebViewManager::host().log(
                    QStringLiteral("⚠️ MermaidWebViewManager: the diagram page stopped; loading it again"));
                // Cleared before the renders are failed, so that a new one asked for from here on
                // is queued for the reloaded page instead of being run in the dead one.
                m_isInitialized = false;
                failAll(QStringLiteral("The diagram renderer stopped unexpectedly. Please try again."));
                if (!m_pageUrl.isEmpty())
                    QTimer::singleShot(0, this, [this] {
                        // The load waits for the next event loop turn, and the store may have been
                        // released by then.
                        if (m_webViewStore)
                            m_webViewStore->page()->load(m_pageUrl);
                    });
            });
}

// Also returns false when there is no page to release. The engine stays started, so the next
// preparation begins at the "page" step.
bool MermaidWebViewManager::releaseWebView() {
    if (!m_webViewStore || (m_webViewStore->webView() && m_webViewStore->webView()->parentWidget()) ||
        !m_renders.isEmpty())
        return false; // shown in a window, or a render is still out
    m_webViewStore.reset();
    m_pageRequested = false;
    m_isInitialized = false;
    m_pendingRenderTasks.clear();
    return true;
}

QWebEngineView* MermaidWebViewManager::webView() {
    ensureWebView();
    return m_webViewStore->webView();
}

QWidget* MermaidWebViewManager::webViewWidget() {
    return webView();
}

// A resource path such as ":/web/page.html" becomes "qrc:/web/page.html". When the host gives no
// path, its reason is kept in m_unavailable and renderDiagram fails with it at once.
void MermaidWebViewManager::loadMermaidPage() {
    QString whyNot;
    const std::optional<QString> path = host().pagePath(whyNot);
    if (!path) {
        if (whyNot == QLatin1String("Failed to find mermaid.html in bundle"))
            host().log(whyNot);
        m_unavailable = whyNot;
        return;
    }
    // Compiled-in resources load through the qrc scheme, files from disk as file URLs; the page
    // reaches what lies beside it either way.
    m_pageUrl =
        path->startsWith(QLatin1String(":/")) ? QUrl(QStringLiteral("qrc") + *path) : QUrl::fromLocalFile(*path);
    // The navigation filter accepts only this address, so it has to be known before the load
    // starts.
    m_webViewStore->page()->setPageUrl(m_pageUrl);
    m_webViewStore->page()->load(m_pageUrl);
}

QString MermaidWebViewManager::renderIdText(const QUuid& renderID) {
    return renderID.toString(QUuid::WithoutBraces).toUpper();
}

QString MermaidWebViewManager::renderCall(const QString& code, const QUuid& renderID) {
    return QStringLiteral("renderMermaidDiagram(") + jsonString(uniformLineBreaks(code)) + QStringLiteral(", ") +
           jsonString(renderIdText(renderID)) + QStringLiteral(")");
}

void MermaidWebViewManager::renderDiagram(const QString& code, Completion completion) {
    ensureWebView();
    const QUuid renderID = host().nextRenderID();
    // Registered before anything can fail, because every outcome, the timeout included, finds the
    // completion by this id.
    m_renders.add(renderID, std::move(completion), m_renderTimeout,
                  QStringLiteral("The diagram did not finish rendering in time."));

    // Tested after ensureWebView, which may itself have just found that there is no page to load.
    if (!m_unavailable.isEmpty()) {
        finish(renderID, RenderResult::error(m_unavailable));
        return;
    }
    if (m_isInitialized) {
        executeRender(code, renderID);
        return;
    }
    QPointer<MermaidWebViewManager> self = this;
    // Runs when "mermaidReady" arrives; the string argument is not used.
    m_pendingRenderTasks.push_back([self, code, renderID](const QString&) {
        if (self)
            self->executeRender(code, renderID);
    });
}

void MermaidWebViewManager::executeRender(const QString& code, const QUuid& renderID) {
    ensureWebView();
    QPointer<MermaidWebViewManager> self = this;
    m_webViewStore->page()->runJavaScript(guarded(renderCall(code, renderID)),
                                          [self, renderID](const QVariant& result) {
                                              if (!self)
                                                  return;
                                              // Only a failure ends the render here. A call that
                                              // returned normally still waits for "renderComplete"
                                              // or "renderError".
                                              if (auto error = evaluationError(result))
                                                  self->finish(renderID, RenderResult::error(*error));
                                          });
}

void MermaidWebViewManager::finish(const QUuid& renderID, const RenderResult& result) {
    m_renders.finish(renderID, result);
}

void MermaidWebViewManager::failAll(const QString& reason) {
    // Queued scripts go first, so that a page becoming ready later does not draw for renders that
    // have already ended.
    m_pendingRenderTasks.clear();
    m_renders.failAll(reason);
}

void MermaidWebViewManager::handleMessage(const QVariant& body) {
    if (body.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap message = body.toMap();
    const QVariant type = message.value(QStringLiteral("type"));
    if (!isText(type))
        return;
    QPointer<MermaidWebViewManager> self = this;
    // Queued, so the web channel's call into the handler returns before any completion runs; a
    // completion may then release the page that sent the message.
    QMetaObject::invokeMethod(
        this,
        [self, message, type = type.toString()] {
            if (!self)
                return;
            if (type == QLatin1String("mermaidReady")) {
                self->m_isInitialized = true;
                // The tasks run from a local list with the ready flag already set, so a render
                // started meanwhile runs directly and does not alter the list being walked.
                auto tasks = std::move(self->m_pendingRenderTasks);
                self->m_pendingRenderTasks.clear();
                for (auto& task : tasks)
                    task(QString());
            } else if (type == QLatin1String("renderComplete")) {
                // A message without a valid id completes nothing; its render is left to the
                // timeout.
                if (auto id = renderIdOf(message))
                    self->finish(*id, RenderResult::success());
            } else if (type == QLatin1String("renderError")) {
                const QVariant text = message.value(QStringLiteral("message"));
                const QString reason = isText(text) ? text.toString() : QStringLiteral("Unknown error");
                if (auto id = renderIdOf(message))
                    self->finish(*id, RenderResult::error(reason));
            } else if (type == QLatin1String("pngExportData")) {
                const QVariant data = message.value(QStringLiteral("base64"));
                if (!isText(data))
                    return;
                QString base64 = data.toString();
                // The page may send a whole data URL, but the strict decoder takes only the base64
                // part.
                base64.remove(QStringLiteral("data:image/png;base64,"));
                const auto bytes = decodeStrictBase64(base64);
                QImage image;
                if (!bytes || !image.loadFromData(*bytes))
                    return;
                self->copyImageToPasteboard(image);
            }
        },
        Qt::QueuedConnection);
}

void MermaidWebViewManager::copyImageToPasteboard(const QImage& image) {
    QImage copy(image.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels.
    copy.fill(Qt::transparent);
    {
        QPainter painter(&copy);
        // Source mode copies colour and alpha as they are instead of blending them; the equal
        // rectangles keep the copy at one pixel to one. The block ends the painter before the
        // image is handed on.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QRect(QPoint(0, 0), image.size()), image, QRect(QPoint(0, 0), image.size()));
    }
    if (!host().copyImage(copy)) {
        host().log(QStringLiteral("⚠️ MermaidWebViewManager: the diagram could not be put on the clipboard"));
        return;
    }
    host().contentCopied();
}

// Unlike a render, a command never creates the page, and its failure is only logged.
void MermaidWebViewManager::runCommand(const QString& script, const QString& logLabel) {
    if (!m_webViewStore)
        return; // no page: nothing is shown that the command could act on
    m_webViewStore->page()->runJavaScript(guarded(script), [logLabel](const QVariant& result) {
        if (auto error = evaluationError(result))
            MermaidWebViewManager::host().log(logLabel + *error);
    });
}

// Returns before there is an image; handleMessage picks the PNG up from a "pngExportData" message.
void MermaidWebViewManager::exportDiagram() {
    runCommand(QStringLiteral("prepareDiagramForExport()"), QStringLiteral("Export error: "));
}
void MermaidWebViewManager::togglePan() {
    runCommand(QStringLiteral("togglePan()"), QStringLiteral("togglePan() error: "));
}
void MermaidWebViewManager::zoomIn() {
    runCommand(QStringLiteral("zoomIn()"), QStringLiteral("zoomIn() error: "));
}
void MermaidWebViewManager::zoomOut() {
    runCommand(QStringLiteral("zoomOut()"), QStringLiteral("zoomOut() error: "));
}
void MermaidWebViewManager::resetZoom() {
    runCommand(QStringLiteral("resetZoom()"), QStringLiteral("resetZoom() error: "));
}
