#include "VTViewerUI/MermaidBridge.h"

#include "VTViewerCore/VTNotificationCenter.h"
#include "VTViewerCore/VTNotifications.h"
#include "VTViewerUI/DiagramProcessProtocol.h"
#include "VTViewerUI/RemoteMermaidBridge.h"
#include "VTViewerUI/VTViewerBundle.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Pasteboard.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QPluginLoader>
#include <QThread>
#include <QTimer>

#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformintegration.h>

#include <malloc.h>

#include <memory>
#include <type_traits>

// Qt's own setter of the shared context (exported; the public API has only the getter). What the
// attribute Qt::AA_ShareOpenGLContexts does when it is set before the application exists, done
// here on demand instead.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {
// What the workers made, read on the GUI thread once both have finished.
struct Prepared {
    bool gl = true;                    // a graphical application: the engine shares a GL context
    QOpenGLContext* context = nullptr; // moved to the GUI thread, no parent yet
    bool contextHere = false;          // the platform makes contexts on its GUI thread only
    bool shared = false;               // the context has been made the shared one (or there is none to share)
    bool loaded = false;
    QString file;        // the plugin file loaded, or the last one tried
    QStringList reasons; // why no plugin file could be loaded
    qint64 contextMs = -1, loadMs = -1;
};

struct EngineState {
    bool tried = false;
    MermaidBridge* bridge = nullptr;
    QString whyNot;
    bool pluginTried = false;        // the plugin has been loaded, or failed to load
    MermaidBridge* plugin = nullptr; // the engine in this process, once loaded
    QString pluginWhyNot;
    std::function<MermaidBridge*(const MermaidHost&)> linked;
    QTimer* release = nullptr; // set once warm() has been used
    std::chrono::milliseconds idleRelease = MermaidEngine::idleRelease;
    QThread* contextWorker = nullptr;
    QThread* loadWorker = nullptr;
    std::shared_ptr<Prepared> prepared;
    bool stepping = false; // page steps are queued on the event loop
};

std::chrono::milliseconds idleReleaseFromEnvironment() {
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("VANTIRO_VIEWER_IDLE_RELEASE_MS", &ok);
    return ok && ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(MermaidEngine::idleRelease);
}

EngineState& engine() {
    static EngineState state = [] {
        EngineState s;
        s.idleRelease = idleReleaseFromEnvironment();
        return s;
    }();
    return state;
}

// With the stall monitor on, each step of the engine's start says what it cost and where, so that
// a stall can be put down to its step.
void noteStep(const QString& step, qint64 ms, bool guiThread) {
    if (!qEnvironmentVariableIsSet("VANTIRO_STALL_MONITOR") || ms < 0 || step.isEmpty())
        return;
    Console::line(QStringLiteral("⏱ diagram engine: %1 %2 ms %3")
                      .arg(step)
                      .arg(ms)
                      .arg(guiThread ? QStringLiteral("on the GUI thread") : QStringLiteral("on a worker")));
}

template <typename Step> auto timedStep(const QString& name, Step step) {
    QElapsedTimer clock;
    clock.start();
    if constexpr (std::is_void_v<decltype(step())>) {
        step();
        noteStep(name, clock.elapsed(), true);
    } else {
        auto result = step();
        noteStep(name, clock.elapsed(), true);
        return result;
    }
}

// On a worker: the GL context, when the platform makes contexts off its GUI thread.
void makeContext(Prepared& prepared, QThread* guiThread) {
    QElapsedTimer clock;
    clock.start();
    if (!QOpenGLContext::supportsThreadedOpenGL()) {
        prepared.contextHere = true;
        return;
    }
    auto* context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    if (!context->create()) {
        delete context;
        context = nullptr;
    } else {
        context->moveToThread(guiThread);
        context->shareGroup()->moveToThread(guiThread); // made here with the context, used there
    }
    prepared.context = context;
    prepared.contextMs = clock.elapsed();
}

// On a worker: the plugin's libraries mapped and relocated (its instance is made on the GUI thread,
// where the loader then finds the library loaded).
void loadLibraries(Prepared& prepared, const QStringList& files) {
    QElapsedTimer clock;
    clock.start();
    for (const QString& file : files) {
        prepared.file = file;
        if (!QFileInfo::exists(file)) {
            prepared.reasons << file + QStringLiteral(" is missing");
            continue;
        }
        QPluginLoader loader(file);
        // The engine cannot be unloaded safely, not even at exit.
        loader.setLoadHints(QLibrary::PreventUnloadHint);
        if (loader.load()) {
            prepared.loaded = true;
            break;
        }
        prepared.reasons << loader.errorString();
    }
    prepared.loadMs = clock.elapsed();
}

QStringList pluginFiles() {
    QStringList files;
    for (const QString& folder : MermaidEngine::pluginFolders())
        files << QDir(folder).filePath(MermaidEngine::pluginName + QStringLiteral(".so"));
    return files;
}

// The diagram process's program, beside the plugin.
QString diagramProgram() {
    return QDir(MermaidEngine::pluginFolders().value(0))
        .filePath(QString::fromLatin1(DiagramProcessProtocol::programName));
}

MermaidBridge* loadPluginNow(QString& whyNot);

// Where the display lets another process's window be embedded, the engine runs in a process of its
// own: this process then never maps it nor waits for its start, and its memory goes with it. Where
// the process cannot draw inside the viewer, the plugin draws here instead.
MermaidBridge* processBridge() {
    EngineState& state = engine();
    if (state.tried || !RemoteMermaidBridge::usable(diagramProgram()))
        return nullptr;
    state.tried = true;
    state.bridge = new RemoteMermaidBridge(diagramProgram(), MermaidEngine::standardHost(), loadPluginNow);
    return state.bridge;
}

// Both workers have run (the libraries are loaded only after the context is shared).
bool workersDone() {
    const EngineState& state = engine();
    return (!state.contextWorker || state.contextWorker->isFinished()) && state.loadWorker &&
           state.loadWorker->isFinished();
}

void finishLoading();
void stepPage();

// On the GUI thread: the context made for the engine becomes the shared one. This comes before
// the engine's libraries load: their start-up sets the engine's GL up itself when no context is
// shared, on the thread that loads them, and Qt 6.8 ends the program when that is not the GUI thread.
void shareContext(Prepared& prepared) {
    if (prepared.shared)
        return;
    prepared.shared = true;
    noteStep(QStringLiteral("GL context"), prepared.contextMs, false);
    if (!prepared.gl || QOpenGLContext::globalShareContext())
        return;
    if (prepared.contextHere) {
        timedStep(QStringLiteral("GL context"), [] { MermaidEngine::prepareSharedGL(); });
    } else if (prepared.context) {
        prepared.context->setParent(QCoreApplication::instance());
        qt_gl_set_global_share_context(prepared.context);
    } else {
        // The engine then draws without GPU compositing; it still draws.
        Console::line(QStringLiteral("⚠️ MermaidEngine: no shared OpenGL context could be made"));
    }
}

// Once the context is shared: the libraries on a worker (once); `finishLoading` runs on the GUI
// thread when it is done.
void startLoading() {
    EngineState& state = engine();
    if (state.pluginTried || state.loadWorker || !state.prepared ||
        (state.contextWorker && !state.contextWorker->isFinished()))
        return;
    shareContext(*state.prepared);
    state.loadWorker =
        QThread::create([prepared = state.prepared, files = pluginFiles()] { loadLibraries(*prepared, files); });
    state.loadWorker->setObjectName(QStringLiteral("diagram engine"));
    QObject::connect(state.loadWorker, &QThread::finished, QCoreApplication::instance(), [] { finishLoading(); });
    state.loadWorker->start();
}

// Starts the context's worker, then the libraries' (once).
void startWorkers() {
    EngineState& state = engine();
    if (state.prepared || state.pluginTried)
        return;
    state.prepared = std::make_shared<Prepared>();
    std::shared_ptr<Prepared> prepared = state.prepared;
    prepared->gl = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    if (prepared->gl && !QOpenGLContext::globalShareContext()) {
        // Set for the classes that check it (the engine, QOpenGLWidget) before any of them exists.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        // The platform's GL integration is set up here, not on the worker, so that no window made
        // on this thread meanwhile sets it up at the same time.
        timedStep(QStringLiteral("GL integration"), [] {
            return QGuiApplicationPrivate::platformIntegration()->hasCapability(QPlatformIntegration::OpenGL);
        });
        QThread* gui = QCoreApplication::instance()->thread();
        state.contextWorker = QThread::create([prepared, gui] { makeContext(*prepared, gui); });
        state.contextWorker->setObjectName(QStringLiteral("diagram engine"));
        QObject::connect(state.contextWorker, &QThread::finished, QCoreApplication::instance(), [] { startLoading(); });
        state.contextWorker->start();
        return;
    }
    startLoading();
}

// On the GUI thread, once the workers are done: the plugin's instance and its bridge made, which is
// the bridge unless the diagram process is it. Safe to call again.
void finishLoading() {
    EngineState& state = engine();
    if (state.pluginTried || !state.prepared || !workersDone())
        return;
    state.pluginTried = true;
    for (QThread** worker : {&state.contextWorker, &state.loadWorker}) {
        if (!*worker)
            continue;
        (*worker)->wait();
        (*worker)->deleteLater();
        *worker = nullptr;
    }
    const std::shared_ptr<Prepared> kept = std::move(state.prepared);
    Prepared& prepared = *kept;
    noteStep(QStringLiteral("libraries"), prepared.loadMs, false);
    if (prepared.loaded) {
        state.plugin = timedStep(QStringLiteral("plugin instance"), [&prepared]() -> MermaidBridge* {
            // Kept loaded for the rest of the run: the bridge and its web view live in it.
            auto* loader = new QPluginLoader(prepared.file, QCoreApplication::instance());
            loader->setLoadHints(QLibrary::PreventUnloadHint);
            auto* factory = qobject_cast<MermaidBridgeFactory*>(loader->instance());
            if (!factory) {
                prepared.reasons << loader->errorString();
                delete loader;
                return nullptr;
            }
            return factory->bridge(MermaidEngine::standardHost());
        });
    }
    if (!state.plugin) {
        state.pluginWhyNot =
            QStringLiteral("The diagram viewer could not be loaded: ") + prepared.reasons.join(QStringLiteral("; "));
        Console::line(QStringLiteral("⚠️ MermaidEngine: ") + state.pluginWhyNot);
    }
    if (state.tried) // the diagram process is the bridge: this one stands in for it
        return;
    state.tried = true;
    state.bridge = state.plugin;
    state.whyNot = state.pluginWhyNot;
    if (state.bridge && state.release) // warmed: the page follows in steps
        stepPage();
}

// Needed now: the workers (started here when no warm-up did) are waited for.
void waitForPlugin() {
    EngineState& state = engine();
    startWorkers();
    timedStep(QStringLiteral("waiting for the workers"), [&state] {
        if (state.contextWorker)
            state.contextWorker->wait();
        startLoading(); // at once, not when the worker's end is told
        if (state.loadWorker)
            state.loadWorker->wait();
    });
    finishLoading();
}

// The plugin's bridge, loaded now, for the diagram process that cannot draw inside the viewer.
MermaidBridge* loadPluginNow(QString& whyNot) {
    waitForPlugin();
    whyNot = engine().pluginWhyNot;
    return engine().plugin;
}

// One step of the page on each turn of the event loop, until it is loading.
void stepPage() {
    EngineState& state = engine();
    if (state.stepping || !state.bridge)
        return;
    state.stepping = true;
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        EngineState& s = engine();
        s.stepping = false;
        if (!s.bridge)
            return;
        QString step;
        QElapsedTimer clock;
        clock.start();
        const bool more = s.bridge->prepareNext(step);
        noteStep(step, clock.elapsed(), true);
        if (more)
            stepPage();
        else if (s.release) // usable from now: a slow start does not eat into the idle time
            s.release->start();
    });
}
} // namespace

MermaidHost MermaidEngine::standardHost() {
    MermaidHost host;
    host.log = [](const QString& line) { Console::line(line); };
    host.copyImage = [](const QImage& image) {
        Pasteboard& pasteboard = Pasteboard::general();
        pasteboard.clearContents();
        pasteboard.writeImage(image);
        return !pasteboard.image().isNull();
    };
    host.contentCopied = [] { VTNotificationCenter::defaultCenter().post(VTNotifications::contentCopied); };
    host.pagePath = [](QString& whyNot) -> std::optional<QString> {
        const auto& bundle = VTViewerBundle::module();
        if (!bundle) {
            whyNot = QStringLiteral("unable to find bundle named VTViewer_VTViewerUI");
            return std::nullopt;
        }
        auto path = bundle->url(QStringLiteral("mermaid"), QStringLiteral("html"));
        if (!path)
            whyNot = QStringLiteral("Failed to find mermaid.html in bundle");
        return path;
    };
    host.nextRenderID = [] { return UuidSource::shared().next(); };
    return host;
}

void MermaidEngine::useLinked(std::function<MermaidBridge*(const MermaidHost&)> make) {
    engine().linked = std::move(make);
}

QStringList MermaidEngine::pluginFolders() {
    // Only beside the program: lib/vantiro next to its bin/ folder (installed and in the build tree).
    return {QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../" VTVIEWER_PLUGIN_SUBDIR))};
}

void MermaidEngine::prepareSharedGL() {
    if (QOpenGLContext::globalShareContext() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    // Set for the classes that check it (the engine, QOpenGLWidget); the context itself is made now.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    auto* context = new QOpenGLContext(QCoreApplication::instance());
    context->setFormat(QSurfaceFormat::defaultFormat());
    if (!context->create()) {
        // The engine then draws without GPU compositing; it still draws.
        Console::line(QStringLiteral("⚠️ MermaidEngine: no shared OpenGL context could be made"));
        delete context;
        return;
    }
    qt_gl_set_global_share_context(context);
}

bool MermaidEngine::isLoaded() {
    return engine().bridge != nullptr;
}

bool MermaidEngine::isWarming() {
    return engine().prepared != nullptr || engine().stepping;
}

QString MermaidEngine::whyNot() {
    return engine().whyNot;
}

void MermaidEngine::setIdleRelease(std::chrono::milliseconds timeout) {
    engine().idleRelease = timeout;
    if (engine().release)
        engine().release->setInterval(timeout);
}

void MermaidEngine::warm() {
    EngineState& state = engine();
    if (!state.release) {
        state.release = new QTimer(QCoreApplication::instance());
        state.release->setSingleShot(true);
        state.release->setInterval(state.idleRelease);
        QObject::connect(state.release, &QTimer::timeout, [] {
            EngineState& s = engine();
            // Still starting, still shown, or a render still out: count again from now.
            if (s.prepared || s.stepping || (s.bridge && !s.bridge->releaseWebView())) {
                s.release->start();
                return;
            }
            // What the page's objects held goes back to the system, not only to the allocator.
            QTimer::singleShot(0, QCoreApplication::instance(), [] { malloc_trim(0); });
        });
    }
    state.release->start(); // in use: the idle count starts again
    if (state.tried) {
        stepPage(); // makes the view and loads the page again, if they had gone
        return;
    }
    if (state.linked || processBridge()) {
        bridge();
        stepPage();
        return;
    }
    startWorkers();
}

MermaidBridge* MermaidEngine::bridge() {
    EngineState& state = engine();
    if (state.release)
        state.release->start(); // in use: the idle count starts again
    if (state.tried)
        return state.bridge;
    if (state.linked) {
        state.tried = true;
        state.bridge = state.linked(standardHost());
        return state.bridge;
    }
    if (MermaidBridge* remote = processBridge())
        return remote;
    waitForPlugin();
    return state.bridge;
}
