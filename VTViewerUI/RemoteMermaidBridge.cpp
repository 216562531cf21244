#include "VTViewerUI/RemoteMermaidBridge.h"

#include "VTViewerUI/Base64.h"
#include "VTViewerUI/DiagramProcessProtocol.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonObject>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <utility>

namespace {
const QString stoppedMessage = QStringLiteral("The diagram renderer stopped unexpectedly. Please try again.");

// Ends the process now: its input closed, a few seconds to go by itself, then killed.
void endNow(QProcess* process, QObject* listener) {
    process->disconnect(listener);
    process->closeWriteChannel();
    if (!process->waitForFinished(3000))
        process->kill();
}
} // namespace

RemoteMermaidBridge::RemoteMermaidBridge(QString program, MermaidHost host)
    : m_program(std::move(program)), m_host(std::move(host)) {
    // At quit the process is let go of in order, not left to find its input closed.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        if (QProcess* process = std::exchange(m_process, nullptr))
            endNow(process, this);
    });
}

RemoteMermaidBridge::~RemoteMermaidBridge() {
    dropEmbedded();
    if (m_process)
        endNow(m_process, this);
}

bool RemoteMermaidBridge::usable(const QString& program) {
    if (qEnvironmentVariable("VANTIRO_DIAGRAM_ENGINE") == QLatin1String("plugin"))
        return false;
    return QGuiApplication::platformName() == QLatin1String("xcb") && QFileInfo(program).isExecutable();
}

qint64 RemoteMermaidBridge::processId() const {
    return m_process ? m_process->processId() : 0;
}

QWidget* RemoteMermaidBridge::webViewWidget() {
    if (!m_view) {
        auto* view = new QWidget;
        view->setObjectName(QStringLiteral("MermaidWebView"));
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        auto* layout = new QVBoxLayout(view);
        layout->setContentsMargins(0, 0, 0, 0);
        m_view = view;
    }
    start(); // the window comes with the process
    return m_view;
}

bool RemoteMermaidBridge::releaseWebView() {
    if ((m_view && m_view->parentWidget()) || !m_waiting.isEmpty())
        return false; // shown in a window, or a render is still out
    dropEmbedded();
    delete m_view;
    if (QProcess* leaving = std::exchange(m_process, nullptr)) {
        // Let go of at once: the next diagram starts a process of its own and sends nothing to
        // this one, which ends when its input does (or is killed if it does not).
        leaving->disconnect(this);
        connect(leaving, &QProcess::finished, leaving, &QObject::deleteLater);
        leaving->closeWriteChannel();
        QPointer<QProcess> process = leaving;
        QTimer::singleShot(5000, this, [process] {
            if (process && process->state() != QProcess::NotRunning)
                process->kill();
        });
    }
    return true;
}

bool RemoteMermaidBridge::prepareNext(QString& stepTaken) {
    stepTaken.clear();
    if (!m_process) {
        stepTaken = QStringLiteral("diagram process");
        start();
    }
    return false; // the process makes its engine, page and view by itself
}

void RemoteMermaidBridge::start() {
    if (m_process)
        return;
    m_input.clear();
    m_process = new QProcess(this);
    // Its warnings reach the program's own error stream.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcess* process = m_process;
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (process == m_process)
            readAnswers();
    });
    connect(process, &QProcess::finished, this, [this, process] {
        if (process == m_process)
            ended();
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || process != m_process)
            return;
        const QString why = QStringLiteral("The diagram viewer could not be loaded: ") + m_program +
                            QStringLiteral(": ") + process->errorString();
        m_host.log(QStringLiteral("⚠️ MermaidEngine: ") + why);
        m_process = nullptr;
        process->deleteLater();
        m_waiting.failAll(why);
    });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // On this program's display, whatever the session would choose (on GNOME under Wayland the
    // program runs on Xwayland): only an X11 window can be embedded here.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QGuiApplication::platformName());
#if defined(__SANITIZE_ADDRESS__)
    // The engine keeps allocations past its exit by design (the program's own default says the
    // same); the leak check would report them from code that is not ours.
    if (environment.contains(QStringLiteral("ASAN_OPTIONS")))
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
#endif
    process->setProcessEnvironment(environment);
    process->start(m_program, {});
}

void RemoteMermaidBridge::send(const QJsonObject& message) {
    start();
    // Written while the process starts too: QProcess keeps it until the process reads.
    m_process->write(DiagramProcessProtocol::line(message));
}

void RemoteMermaidBridge::readAnswers() {
    m_input.append(m_process->readAllStandardOutput());
    for (const QJsonObject& message : DiagramProcessProtocol::takeMessages(m_input))
        handle(message);
}

void RemoteMermaidBridge::handle(const QJsonObject& message) {
    if (message.contains(QLatin1String("rendered"))) {
        const QString id = message.value(QLatin1String("rendered")).toString();
        if (message.contains(QLatin1String("error")))
            m_waiting.finish(id, MermaidRenderResult::error(message.value(QLatin1String("error")).toString()));
        else
            m_waiting.finish(id, MermaidRenderResult::success());
    } else if (message.contains(QLatin1String("window"))) {
        bool ok = false;
        const quintptr window = message.value(QLatin1String("window")).toString().toULongLong(&ok);
        if (ok && window != 0)
            embed(window);
    } else if (message.contains(QLatin1String("image"))) {
        const auto bytes = decodeStrictBase64(message.value(QLatin1String("image")).toString());
        QImage image;
        if (!bytes || !image.loadFromData(*bytes, "PNG"))
            return;
        if (!m_host.copyImage(image.convertToFormat(QImage::Format_ARGB32_Premultiplied))) {
            m_host.log(QStringLiteral("⚠️ MermaidWebViewManager: the diagram could not be put on the clipboard"));
            return;
        }
        m_host.contentCopied();
    } else if (message.contains(QLatin1String("log"))) {
        m_host.log(message.value(QLatin1String("log")).toString());
    }
}

void RemoteMermaidBridge::embed(quintptr window) {
    dropEmbedded();
    webViewWidget();
    QWindow* foreign = QWindow::fromWinId(WId(window));
    if (!foreign)
        return;
    QWidget* container = QWidget::createWindowContainer(foreign, m_view);
    container->setObjectName(QStringLiteral("MermaidProcessWindow"));
    m_view->layout()->addWidget(container);
    m_embedded = container;
}

void RemoteMermaidBridge::dropEmbedded() {
    if (!m_embedded)
        return;
    QWidget* container = m_embedded;
    m_embedded = nullptr;
    // The process's window goes back to the root window first: a child window is destroyed with
    // its parent, and the process would lose its window under it.
    if (QWindow* foreign = container->findChild<QWindow*>(QString(), Qt::FindDirectChildrenOnly))
        foreign->setParent(nullptr);
    delete container;
}

void RemoteMermaidBridge::ended() {
    QProcess* gone = std::exchange(m_process, nullptr);
    const QString status = gone->exitStatus() == QProcess::CrashExit
                               ? QStringLiteral("it crashed")
                               : QStringLiteral("exit code %1").arg(gone->exitCode());
    gone->deleteLater();
    dropEmbedded();
    m_host.log(QStringLiteral("⚠️ MermaidEngine: the diagram process ended (%1); the next diagram starts it again")
                   .arg(status));
    m_waiting.failAll(stoppedMessage);
}

void RemoteMermaidBridge::renderDiagram(const QString& code, Completion completion) {
    const QString id = m_host.nextRenderID().toString(QUuid::WithoutBraces);
    m_waiting.add(id, std::move(completion), renderTimeout,
                  QStringLiteral("The diagram did not finish rendering in time."));
    send({{QStringLiteral("render"), code}, {QStringLiteral("id"), id}});
}

void RemoteMermaidBridge::command(const QString& name) {
    if (m_process) // no process: nothing is shown that the command could act on
        send({{QStringLiteral("do"), name}});
}

void RemoteMermaidBridge::exportDiagram() {
    command(QStringLiteral("export"));
}
void RemoteMermaidBridge::togglePan() {
    command(QStringLiteral("togglePan"));
}
void RemoteMermaidBridge::zoomIn() {
    command(QStringLiteral("zoomIn"));
}
void RemoteMermaidBridge::zoomOut() {
    command(QStringLiteral("zoomOut"));
}
void RemoteMermaidBridge::resetZoom() {
    command(QStringLiteral("resetZoom"));
}
