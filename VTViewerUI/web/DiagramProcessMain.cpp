// The diagram process: the viewer's web engine in a process of its own, so that the program never
// maps the engine nor waits for its start, and all of the engine's memory goes when this process
// ends. Its view window is made inside a window of the program (named by --parent), never as a top
// level, so no window manager can take it; the program drives it over standard input and output
// (DiagramProcessProtocol) and ends the process by closing standard input.
#include "VTViewerUI/DiagramProcessProtocol.h"
#include "VTViewerUI/MermaidBridge.h"
#include "VTViewerUI/MermaidWebViewManager.h"

#include <QApplication>
#include <QBuffer>
#include <QEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebEngineView>
#include <QWindow>

#include <QtWidgets/private/qwidget_p.h>

#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sys/prctl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// Chromium inside the web engine frees some objects through a base type and keeps allocations
// past exit; the address sanitizer would stop on both, in code that is not ours.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0:detect_leaks=0";
}
#endif

namespace {

// The size the program last gave the view (its window's), and whether the view is in its window.
QSize requestedSize(800, 600);
bool viewPlaced = false;
// Draws the placed view again (RedrawSoon), once the view is placed.
std::function<void()> redrawSoon;

QFile& protocolOut() {
    static QFile out;
    return out;
}

void send(const QJsonObject& message) {
    protocolOut().write(DiagramProcessProtocol::line(message));
}

QString pngBase64(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(png.toBase64());
}

// The X11 parent of `window` on this process's connection, or why there is none.
std::optional<quint32> parentOf(quint32 window, QString& whyNot) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) {
        whyNot = QStringLiteral("the diagram process is not on X11");
        return std::nullopt;
    }
    xcb_connection_t* connection = x11->connection();
    xcb_generic_error_t* error = nullptr;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), &error);
    if (!tree) {
        whyNot = QStringLiteral("its window could not be made inside the viewer's (X error %1)")
                     .arg(error ? error->error_code : 0);
        free(error);
        return std::nullopt;
    }
    const quint32 parent = tree->parent;
    free(tree);
    return parent;
}

// The view, placed inside the program's window before it is ever mapped: its native window is made
// unmapped and moved into the program's at once, so that it is never mapped as a top level and no
// window manager takes it. Its window id on success, else why not.
std::optional<WId> makeViewInside(QWebEngineView* view, WId parent, QString& whyNot) {
    if (parent == 0) {
        whyNot = QStringLiteral("no window of the viewer was named to draw in");
        return std::nullopt;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || QGuiApplication::platformName() != QLatin1String("xcb")) {
        whyNot = QStringLiteral("the diagram process is not on X11");
        return std::nullopt;
    }
    view->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // Made for the engine's drawing (a texture-rendered child) from the start: otherwise the
    // toolkit makes the window again, at the root, once the page's view comes.
    QWidgetPrivate::get(view)->setTextureChildSeen();
    view->setGeometry(QRect(QPoint(0, 0), requestedSize));
    const WId made = view->winId(); // made, not mapped
    xcb_connection_t* connection = x11->connection();
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_reparent_window_checked(connection, xcb_window_t(made), xcb_window_t(parent), 0, 0));
    if (error) {
        whyNot =
            QStringLiteral("its window could not be moved inside the viewer's (X error %1)").arg(error->error_code);
        free(error);
        return std::nullopt;
    }
    const std::optional<quint32> under = parentOf(quint32(made), whyNot);
    if (!under)
        return std::nullopt;
    if (*under != quint32(parent)) {
        whyNot = QStringLiteral("its window is not inside the viewer's");
        return std::nullopt;
    }
    view->show(); // mapped inside the viewer's window, where no window manager redirects a map
    return made;
}

// Tells the program which window the view is in, each time it changes; where it is no longer inside
// the program's window, that the view could not stay there.
class WindowReport : public QObject {
public:
    explicit WindowReport(WId parent) : m_parent(parent) {}
    void report(QWidget* view) {
        QString whyNot;
        const std::optional<quint32> under = parentOf(quint32(view->winId()), whyNot);
        if (under && *under == quint32(m_parent))
            send({{QStringLiteral("window"), QString::number(view->winId())}});
        else
            send({{QStringLiteral("embedFailed"), under ? QStringLiteral("its window was made again outside the "
                                                                         "viewer's")
                                                        : whyNot}});
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WinIdChange && viewPlaced) {
            QPointer<QWidget> view = qobject_cast<QWidget*>(watched);
            QTimer::singleShot(0, this, [this, view] {
                if (view && view->internalWinId())
                    report(view);
            });
        }
        return false;
    }

private:
    WId m_parent;
};

// Draws the view again a few times after each render and after each expose that follows one. A
// compositing window manager that is not yet following the viewer's newly shown window misses the
// frames drawn then: under Mutter the X server then holds the diagram in the view's window while
// the screen shows the area blank, until the view draws again. Nothing here can tell when the
// compositor has caught up, and the page draws nothing new once its diagram is shown, so the view
// draws again by itself.
class RedrawSoon : public QObject {
public:
    static constexpr std::array<std::chrono::milliseconds, 4> delays{
        std::chrono::milliseconds(150), std::chrono::milliseconds(600), std::chrono::milliseconds(2000),
        std::chrono::milliseconds(6000)};

    explicit RedrawSoon(QWidget* view) : QObject(view), m_view(view) {
        view->installEventFilter(this); // its window may be made again
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            redraw();
            if (++m_next < delays.size())
                m_timer.start(delays[m_next]);
        });
    }
    // From the first delay again, after a render: from then on after each expose too (while the
    // page is still loading, the view is left alone).
    void start() {
        m_rendered = true;
        m_next = 0;
        m_timer.start(delays[0]);
    }
    void watch(QWindow* window) {
        if (window && window != m_window) {
            if (m_window)
                m_window->removeEventFilter(this);
            m_window = window;
            window->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_view && event->type() == QEvent::WinIdChange)
            watch(m_view->windowHandle());
        else if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed() && m_rendered)
            start();
        return false;
    }

private:
    void redraw() {
        if (!m_view)
            return;
        m_view->update();
        for (QWidget* child : m_view->findChildren<QWidget*>())
            child->update();
    }

    QPointer<QWidget> m_view;
    QPointer<QWindow> m_window;
    QTimer m_timer;
    std::size_t m_next = 0;
    bool m_rendered = false;
};

void handle(const QJsonObject& message, MermaidWebViewManager& manager) {
    if (message.contains(QLatin1String("size"))) {
        const QJsonArray size = message.value(QLatin1String("size")).toArray();
        const int width = size.at(0).toInt(), height = size.at(1).toInt();
        if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
            return;
        requestedSize = QSize(width, height);
        if (viewPlaced)
            manager.webView()->setGeometry(QRect(QPoint(0, 0), requestedSize));
        return;
    }
    if (message.contains(QLatin1String("render"))) {
        const QString id = message.value(QLatin1String("id")).toString();
        manager.renderDiagram(message.value(QLatin1String("render")).toString(),
                              [id](const MermaidRenderResult& result) {
                                  if (redrawSoon)
                                      redrawSoon(); // the page draws the diagram after it answers
                                  QJsonObject answer{{QStringLiteral("rendered"), id}};
                                  if (result.kind == MermaidRenderResult::Kind::error)
                                      answer.insert(QStringLiteral("error"), result.message);
                                  send(answer);
                              });
        return;
    }
    const QString command = message.value(QLatin1String("do")).toString();
    if (command == QLatin1String("export"))
        manager.exportDiagram();
    else if (command == QLatin1String("togglePan"))
        manager.togglePan();
    else if (command == QLatin1String("zoomIn"))
        manager.zoomIn();
    else if (command == QLatin1String("zoomOut"))
        manager.zoomOut();
    else if (command == QLatin1String("resetZoom"))
        manager.resetZoom();
}

} // namespace

int main(int argc, char** argv) {
    // The protocol keeps the standard output it was given; anything else printed goes to stderr.
    const int protocolFd = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    // Gone with the program, even when it was killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1)
        return 1;

    // The program's window the view is made in: --parent <X11 window id>.
    WId parent = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "--parent") == 0)
            parent = WId(QByteArray(argv[i + 1]).toULongLong());

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    if (!protocolOut().open(protocolFd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        return 1;

    MermaidHost host = MermaidEngine::standardHost();
    host.log = [](const QString& line) { send({{QStringLiteral("log"), line}}); };
    // The program puts the image on its clipboard and says it was copied.
    host.copyImage = [](const QImage& image) {
        send({{QStringLiteral("image"), pngBase64(image)}});
        return true;
    };
    host.contentCopied = [] {};
    MermaidWebViewManager::setHost(host);
    MermaidWebViewManager& manager = MermaidWebViewManager::instance();

    QByteArray input;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, &app, [&] {
        char chunk[64 * 1024];
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) { // the program let go of this process
            commands.setEnabled(false);
            app.quit();
            return;
        }
        input.append(chunk, got);
        for (const QJsonObject& message : DiagramProcessProtocol::takeMessages(input))
            handle(message, manager);
    });

    // The view is made inside the program's window and shown there from the start, so that the
    // page draws before the viewer shows it. Where that cannot be done, the program is told why
    // and draws the diagrams itself.
    QTimer::singleShot(0, &app, [&manager, parent] {
        QWebEngineView* view = manager.webView();
        // The page draws no background: what shows through is the renderer's black, as in the viewer.
        QPalette palette = view->palette();
        palette.setColor(QPalette::Window, Qt::black);
        view->setPalette(palette);
        view->setAutoFillBackground(true);
        QString whyNot;
        if (makeViewInside(view, parent, whyNot)) {
            viewPlaced = true;
            auto* report = new WindowReport(parent);
            report->setParent(view);
            view->installEventFilter(report);
            report->report(view);
            auto* redraw = new RedrawSoon(view);
            redraw->watch(view->windowHandle());
            redrawSoon = [redraw = QPointer<RedrawSoon>(redraw)] {
                if (redraw)
                    redraw->start();
            };
        } else
            send({{QStringLiteral("embedFailed"), whyNot}});
    });

    const int code = app.exec();
    manager.dropAtExit(); // the page before the engine's profile, at exit, even with a render out
    return code;
}
