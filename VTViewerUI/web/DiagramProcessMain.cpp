// The diagram process: the viewer's web engine in a process of its own, so that the program never
// maps the engine nor waits for its start, and all of the engine's memory goes when this process
// ends. The program embeds this process's view window and drives it over standard input and output
// (DiagramProcessProtocol); it ends the process by closing standard input.
#include "VTViewerUI/DiagramProcessProtocol.h"
#include "VTViewerUI/MermaidBridge.h"
#include "VTViewerUI/MermaidWebViewManager.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebEngineView>

#include <csignal>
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

void handle(const QJsonObject& message, MermaidWebViewManager& manager) {
    if (message.contains(QLatin1String("render"))) {
        const QString id = message.value(QLatin1String("id")).toString();
        manager.renderDiagram(message.value(QLatin1String("render")).toString(),
                              [id](const MermaidRenderResult& result) {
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

    // The view is shown from the start, outside the screen and unmanaged, so that the page draws
    // before the program embeds it; the program's window then takes it in.
    QTimer::singleShot(0, &app, [&manager] {
        QWebEngineView* view = manager.webView();
        view->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        // The page draws no background: what shows through is the renderer's black, as in the viewer.
        QPalette palette = view->palette();
        palette.setColor(QPalette::Window, Qt::black);
        view->setPalette(palette);
        view->setAutoFillBackground(true);
        view->setGeometry(-30000, -30000, 800, 600);
        view->show();
        send({{QStringLiteral("window"), QString::number(view->winId())}});
    });

    const int code = app.exec();
    manager.dropAtExit(); // the page before the engine's profile, at exit, even with a render out
    return code;
}
