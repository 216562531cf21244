#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QtPlugin>

#include <chrono>
#include <functional>
#include <optional>

class QWidget;

// The outcome of one diagram render.
struct MermaidRenderResult {
    enum class Kind { error, success };
    Kind kind;
    QString message; // the reason, for errors

    static MermaidRenderResult success() { return {Kind::success, {}}; }
    static MermaidRenderResult error(QString message) { return {Kind::error, std::move(message)}; }
};

// What the diagram bridge needs of the program around it. The web engine's part lives in a plugin
// of its own, linked against Qt only, so it reaches the program's console, clipboard, notification
// centre and resource bundle through these.
struct MermaidHost {
    std::function<void(const QString&)> log;
    std::function<bool(const QImage&)> copyImage; // false when the image is not on the clipboard after it
    std::function<void()> contentCopied;
    // The page "mermaid.html", or why there is none (the message to print and to fail renders with).
    std::function<std::optional<QString>(QString& whyNot)> pagePath;
    std::function<QUuid()> nextRenderID;
};

// The shared diagram web view and its page, as the renderer uses them.
class MermaidBridge {
public:
    using Completion = std::function<void(const MermaidRenderResult&)>;

    virtual ~MermaidBridge() = default;
    virtual QWidget* webViewWidget() = 0;
    // Lets the web view and its page go while nothing shows them; false when something does.
    virtual bool releaseWebView() = 0;
    // Makes the next part of the view and its page, one short step a call, so that a warm-up can
    // leave the event loop between them; true while parts remain, `stepTaken` naming the one made.
    // Any other call makes what is missing.
    virtual bool prepareNext(QString& stepTaken) = 0;
    // Starts or queues one render; the completion runs once, on the main thread, after this returns.
    virtual void renderDiagram(const QString& code, Completion completion) = 0;
    virtual void exportDiagram() = 0;
    virtual void togglePan() = 0;
    virtual void zoomIn() = 0;
    virtual void zoomOut() = 0;
    virtual void resetZoom() = 0;
};

// The plugin's entry: makes (once) and hands out the bridge.
class MermaidBridgeFactory {
public:
    virtual ~MermaidBridgeFactory() = default;
    virtual MermaidBridge* bridge(const MermaidHost& host) = 0;
};
#define MermaidBridgeFactory_iid "com.vantiro.VTViewer.MermaidBridgeFactory/1.0"
Q_DECLARE_INTERFACE(MermaidBridgeFactory, MermaidBridgeFactory_iid)

// Where the renderer gets the bridge. The web engine is loaded on first use: a program that never
// shows a diagram never carries it (nor the GL context it shares).
class MermaidEngine {
public:
    // The bridge, loaded on first use; null when the engine could not be loaded (see `whyNot()`).
    static MermaidBridge* bridge();
    // Whether the engine is in the process already.
    static bool isLoaded();
    static QString whyNot();

    // The host wired to this program's console, clipboard, notification centre and bundle.
    static MermaidHost standardHost();
    // Programs that link the engine themselves (tests, benches) hand over their bridge; no plugin
    // is loaded then.
    static void useLinked(std::function<MermaidBridge*(const MermaidHost&)> make);
    // The folders searched for the plugin, in order.
    static QStringList pluginFolders();
    static inline const QString pluginName = QStringLiteral("vtviewer-web");

    // A request is with the model: load the engine and its page now, so that a diagram in the answer
    // is drawn without the engine's cold start. The GL context and the libraries are made on worker
    // threads, the rest in short steps on later turns of the event loop; a diagram asked for meanwhile
    // waits for the workers and makes what is missing at once. Then, once no diagram has been shown
    // for `idleRelease`, the web view and its page go again (the idle process holds no page).
    static void warm();
    static constexpr std::chrono::seconds idleRelease{30};
    // The idle time-out; VANTIRO_VIEWER_IDLE_RELEASE_MS in the environment sets it for a whole run.
    static void setIdleRelease(std::chrono::milliseconds timeout);
    // Whether a warm-up still has steps to take.
    static bool isWarming();

    // The GL context that the engine's views share, made here on the calling thread (it is not made
    // when the application starts, so that the tray process loads no GL driver before the first
    // diagram).
    static void prepareSharedGL();
};
