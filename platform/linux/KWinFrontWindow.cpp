#include "linux/KWinFrontWindow.h"

#include "platform/ApplicationTable.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QTemporaryFile>
#include <QThread>
#include <QUuid>

#include <condition_variable>

namespace {
constexpr int answerLimitMs = 3000;
const QString kwinService = QStringLiteral("org.kde.KWin");
const QString answerPath = QStringLiteral("/com/vantiro/KWinFront");
const QString answerInterface = QStringLiteral("com.vantiro.KWinFront");

QDBusMessage scripting(const QString& method, const QVariantList& args) {
    QDBusMessage call = QDBusMessage::createMethodCall(kwinService, QStringLiteral("/Scripting"),
                                                       QStringLiteral("org.kde.kwin.Scripting"), method);
    call.setArguments(args);
    return call;
}
} // namespace

// Receives the scripts' answers on a connection of its own, in a thread of its own, so that a
// question asked on any thread (the main one included) is answered while it waits.
class KWinScriptAnswers : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.vantiro.KWinFront")
public:
    KWinScriptAnswers() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, busName())) {
        m_thread.start();
        moveToThread(&m_thread);
        m_bus.registerObject(answerPath, this, QDBusConnection::ExportAllSlots);
    }
    ~KWinScriptAnswers() override {
        m_bus.unregisterObject(answerPath);
        m_thread.quit();
        m_thread.wait();
        QDBusConnection::disconnectFromBus(busName());
    }
    static QString busName() { return QStringLiteral("vantiro-kwin-front"); }
    QDBusConnection& bus() { return m_bus; }

    void expect(const QString& token) {
        std::lock_guard lock(m_mutex);
        m_token = token;
        m_answer.reset();
    }
    std::optional<QStringList> wait() {
        std::unique_lock lock(m_mutex);
        m_ready.wait_for(lock, std::chrono::milliseconds(answerLimitMs), [this] { return m_answer.has_value(); });
        return m_answer;
    }

public Q_SLOTS:
    // Strings each: a script's array would arrive as variants. `found` is empty without a window.
    void answer(const QString& token, const QString& found, const QString& caption, const QString& pid,
                const QString& resourceClass, const QString& resourceName, const QString& internalId) {
        const QStringList fields =
            found.isEmpty() ? QStringList() : QStringList{caption, pid, resourceClass, resourceName, internalId};
        // Only KWin answers: another client on the bus cannot pose as the window in front.
        const QString sender = message().service();
        const QString kwin = m_bus.interface()->serviceOwner(kwinService).value();
        std::lock_guard lock(m_mutex);
        if (sender.isEmpty() || sender != kwin || token != m_token)
            return;
        m_answer = fields;
        m_ready.notify_all();
    }

private:
    QDBusConnection m_bus;
    QThread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    QString m_token;
    std::optional<QStringList> m_answer;
};

KWinFrontWindow::KWinFrontWindow() : m_answers(std::make_unique<KWinScriptAnswers>()) {}

KWinFrontWindow::~KWinFrontWindow() = default;

std::optional<QStringList> KWinFrontWindow::ask(const QString& body) {
    std::lock_guard lock(m_mutex);
    QDBusConnection& bus = m_answers->bus();
    if (!bus.isConnected())
        return std::nullopt;
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString plugin = QStringLiteral("vantiro-front-") + token;
    // Plasma 5 names the active window activeClient, Plasma 6 activeWindow; resource names are
    // byte arrays in 5 and strings in 6.
    const QString script =
        QStringLiteral(
            "function text(v) { if (v === undefined || v === null) return '';"
            " if (typeof v === 'string') return v;"
            " try { return String.fromCharCode.apply(null, new Uint8Array(v)); } catch (e) { return String(v); } }\n"
            "function reply(found, a, b, c, d, e) {"
            " callDBus('%1', '%2', '%3', 'answer', '%4', found, a, b, c, d, e); }\n"
            "function report(w) { reply(w ? 'window' : '', w ? text(w.caption) : '', w ? String(w.pid) : '',"
            " w ? text(w.resourceClass) : '', w ? text(w.resourceName) : '', w ? String(w.internalId) : ''); }\n"
            "function windows() { return workspace.windowList ? workspace.windowList() : workspace.clientList(); }\n"
            "var w = workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;\n")
            .arg(bus.baseService(), answerPath, answerInterface, token) +
        body;
    QTemporaryFile file;
    if (!file.open() || file.write(script.toUtf8()) < 0 || !file.flush())
        return std::nullopt;
    m_answers->expect(token);
    const QDBusMessage loaded = bus.call(scripting(QStringLiteral("loadScript"), {file.fileName(), plugin}));
    if (loaded.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    bus.call(scripting(QStringLiteral("start"), {}));
    std::optional<QStringList> answer = m_answers->wait();
    bus.call(scripting(QStringLiteral("unloadScript"), {plugin}));
    return answer;
}

std::optional<FrontApplication> KWinFrontWindow::frontmostApplication() {
    const std::optional<QStringList> fields = ask(QStringLiteral("report(w);\n"));
    if (!fields || fields->size() < 5)
        return std::nullopt;
    FrontApplication app;
    app.windowTitle = fields->at(0);
    app.pid = fields->at(1).toLongLong();
    app.wmClass = fields->at(2);
    app.wmInstance = fields->at(3);
    const QString id = fields->at(4);
    app.window = qHash(id) | 1; // never 0, which means no window
    {
        std::lock_guard lock(m_mutex);
        m_internalIds.insert(app.window, id);
    }
    QString name = ApplicationTable::displayName(app.wmInstance, app.wmClass);
    if (name.isEmpty() && app.pid > 0) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(app.pid));
        if (comm.open(QIODevice::ReadOnly))
            name = QString::fromLocal8Bit(comm.readAll()).trimmed();
    }
    if (!name.isEmpty())
        app.localizedName = name;
    return app;
}

std::optional<QString> KWinFrontWindow::focusedWindowTitle() {
    const std::optional<FrontApplication> app = frontmostApplication();
    if (!app)
        return std::nullopt;
    return app->windowTitle;
}

bool KWinFrontWindow::requestActivation(const FrontApplication& application) {
    QString id;
    {
        std::lock_guard lock(m_mutex);
        id = m_internalIds.value(application.window);
    }
    if (id.isEmpty())
        return false;
    // The id is KWin's own, as the script reported it: a UUID, nothing to quote.
    if (QUuid::fromString(id).isNull())
        return false;
    const std::optional<QStringList> fields = ask(
        QStringLiteral("var found = null; var all = windows();"
                       " for (var i = 0; i < all.length; ++i) if (String(all[i].internalId) == '%1') found = all[i];\n"
                       "if (found) { if (workspace.activeWindow !== undefined) workspace.activeWindow = found;"
                       " else workspace.activeClient = found; }\n"
                       "report(found);\n")
            .arg(id));
    return fields && !fields->isEmpty();
}

std::optional<QPoint> KWinFrontWindow::pointerPosition() {
    // The active screen is where KWin puts a layer surface that names no output; 5.27 numbers its
    // screens, 6 hands the screen itself to clientArea.
    const std::optional<QStringList> fields = ask(QStringLiteral(
        "var p = workspace.cursorPos; var x = p.x, y = p.y;\n"
        "try { var a = workspace.clientArea(KWin.FullScreenArea, workspace.activeScreen, workspace.currentDesktop);"
        " x -= a.x; y -= a.y; } catch (e) {}\n"
        "reply('pointer', String(Math.round(x)), String(Math.round(y)), '', '', '');\n"));
    if (!fields || fields->size() < 2)
        return std::nullopt;
    bool xOk = false, yOk = false;
    const QPoint at(fields->at(0).toInt(&xOk), fields->at(1).toInt(&yOk));
    if (!xOk || !yOk)
        return std::nullopt;
    return at;
}

bool KWinFrontWindow::isActive(const FrontApplication& application) {
    const std::optional<FrontApplication> app = frontmostApplication();
    return app && application.window != 0 && app->window == application.window;
}

#include "KWinFrontWindow.moc"
