#include "VTViewerUI/MermaidBridge.h"

#include "VTViewerCore/VTNotificationCenter.h"
#include "VTViewerCore/VTNotifications.h"
#include "VTViewerUI/VTViewerBundle.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Pasteboard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QPluginLoader>
#include <QTimer>

// Qt's own setter of the shared context (exported; the public API has only the getter). What the
// attribute Qt::AA_ShareOpenGLContexts does when it is set before the application exists, done
// here on demand instead.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {
struct EngineState {
    bool tried = false;
    MermaidBridge* bridge = nullptr;
    QString whyNot;
    std::function<MermaidBridge*(const MermaidHost&)> linked;
    QTimer* release = nullptr; // set once warm() has been used
    std::chrono::milliseconds idleRelease = MermaidEngine::idleRelease;
};

EngineState& engine() {
    static EngineState state;
    return state;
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
            // Still shown, or a render still out: count again from now.
            if (s.bridge && !s.bridge->releaseWebView())
                s.release->start();
        });
    }
    if (MermaidBridge* warmed = bridge())
        warmed->webViewWidget(); // makes the view and loads the page, if they had gone
}

MermaidBridge* MermaidEngine::bridge() {
    EngineState& state = engine();
    if (state.release)
        state.release->start(); // in use: the idle count starts again
    if (state.tried)
        return state.bridge;
    state.tried = true;
    if (state.linked) {
        state.bridge = state.linked(standardHost());
        return state.bridge;
    }
    prepareSharedGL();
    QStringList reasons;
    for (const QString& folder : pluginFolders()) {
        const QString file = QDir(folder).filePath(pluginName + QStringLiteral(".so"));
        if (!QFileInfo::exists(file)) {
            reasons << file + QStringLiteral(" is missing");
            continue;
        }
        // Kept loaded for the rest of the run: the bridge and its web view live in it.
        auto* loader = new QPluginLoader(file, QCoreApplication::instance());
        // The engine cannot be unloaded safely, not even at exit.
        loader->setLoadHints(QLibrary::PreventUnloadHint);
        auto* factory = qobject_cast<MermaidBridgeFactory*>(loader->instance());
        if (!factory) {
            reasons << loader->errorString();
            delete loader;
            continue;
        }
        state.bridge = factory->bridge(standardHost());
        return state.bridge;
    }
    state.whyNot = QStringLiteral("The diagram viewer could not be loaded: ") + reasons.join(QStringLiteral("; "));
    Console::line(QStringLiteral("⚠️ MermaidEngine: ") + state.whyNot);
    return nullptr;
}
