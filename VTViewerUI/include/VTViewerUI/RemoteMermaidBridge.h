#pragma once

#include "VTViewerUI/MermaidBridge.h"
#include "VTViewerUI/PendingRenders.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>

class QTimer;
class QWindow;

// The shared diagram view as a process of its own (the program "vantiro-diagrams"): the program's
// window embeds the process's X11 window, and renders, commands, copies and log lines go over its
// standard input and output. The program itself never maps the web engine. Main thread only.
class RemoteMermaidBridge : public QObject, public MermaidBridge {
    Q_OBJECT
public:
    // The page answers or fails a render well within this; past it the render fails here.
    static constexpr std::chrono::milliseconds renderTimeout{35000};

    RemoteMermaidBridge(QString program, MermaidHost host);
    ~RemoteMermaidBridge() override;

    // Whether the diagram process can run here: its program exists and the display is X11, where a
    // window of another process can be embedded.
    static bool usable(const QString& program);

    QWidget* webViewWidget() override;
    bool releaseWebView() override;
    bool prepareNext(QString& stepTaken) override;
    void renderDiagram(const QString& code, Completion completion) override;
    void exportDiagram() override;
    void togglePan() override;
    void zoomIn() override;
    void zoomOut() override;
    void resetZoom() override;

    // The process's id while it runs, else 0.
    qint64 processId() const;
    // Whether the view window of the running process is embedded in `webViewWidget()`.
    bool isEmbedded() const { return !m_embedded.isNull(); }

private:
    void start();
    void send(const QJsonObject& message);
    void command(const QString& name);
    void readAnswers();
    void handle(const QJsonObject& message);
    void embed(quintptr window);
    void dropEmbedded();
    void ended();

    QString m_program;
    MermaidHost m_host;
    QProcess* m_process = nullptr; // the running process, owned; null when none runs
    QByteArray m_input;
    QPointer<QWidget> m_view;     // what windows show; made on first use, gone with the release
    QPointer<QWidget> m_embedded; // the container of the process's window, inside m_view
    PendingRenders<QString> m_waiting{this};
};
