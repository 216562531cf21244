#include "linux/SwayDesktop.h"

#include "linux/HighlightCopy.h"
#include "linux/PasteRead.h"
#include "linux/PrimaryOrigin.h"
#include "linux/SwayIpc.h"
#include "linux/WaylandVirtualKeyboard.h"
#include "platform/ApplicationTable.h"
#include "platform/Pasteboard.h"
#include "platform/Workers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace SwayDesktop {

bool running() {
    static const bool answered = SwayIpc::available();
    return answered;
}

namespace {
std::optional<QJsonObject> focusedNode(const QJsonObject& node) {
    if (node.value(QLatin1String("focused")).toBool() &&
        (node.contains(QLatin1String("app_id")) || node.contains(QLatin1String("window_properties"))))
        return node;
    for (const char* children : {"nodes", "floating_nodes"}) {
        const QJsonArray list = node.value(QLatin1String(children)).toArray();
        for (const QJsonValue& child : list)
            if (std::optional<QJsonObject> found = focusedNode(child.toObject()))
                return found;
    }
    return std::nullopt;
}

std::optional<QJsonObject> tree() {
    const std::optional<QByteArray> reply = SwayIpc::request(SwayIpc::getTree, {});
    if (!reply)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*reply);
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}
} // namespace

std::optional<FrontApplication> focusedIn(const QJsonObject& root) {
    const std::optional<QJsonObject> node = focusedNode(root);
    if (!node)
        return std::nullopt;
    FrontApplication app;
    app.window = static_cast<quint64>(node->value(QLatin1String("id")).toDouble());
    app.pid = static_cast<qint64>(node->value(QLatin1String("pid")).toDouble());
    const QJsonValue appId = node->value(QLatin1String("app_id"));
    if (appId.isString()) {
        app.wmInstance = appId.toString();
        app.wmClass = appId.toString();
    } else {
        const QJsonObject properties = node->value(QLatin1String("window_properties")).toObject();
        app.wmInstance = properties.value(QLatin1String("instance")).toString();
        app.wmClass = properties.value(QLatin1String("class")).toString();
    }
    app.windowTitle = node->value(QLatin1String("name")).toString();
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

std::optional<QPoint> focusedViewCentre() {
    const std::optional<QJsonObject> root = tree();
    const std::optional<QJsonObject> node = root ? focusedNode(*root) : std::nullopt;
    if (!node)
        return std::nullopt;
    const QJsonObject rect = node->value(QLatin1String("rect")).toObject();
    return QPoint(rect.value(QLatin1String("x")).toInt() + rect.value(QLatin1String("width")).toInt() / 2,
                  rect.value(QLatin1String("y")).toInt() + rect.value(QLatin1String("height")).toInt() / 2);
}

std::optional<FrontApplication> FrontWindow::frontmostApplication() {
    const std::optional<QJsonObject> root = tree();
    return root ? focusedIn(*root) : std::nullopt;
}

std::optional<QString> FrontWindow::focusedWindowTitle() {
    const std::optional<FrontApplication> app = frontmostApplication();
    if (!app)
        return std::nullopt;
    return app->windowTitle;
}

bool FrontWindow::requestActivation(const FrontApplication& application) {
    if (application.window == 0)
        return false;
    const std::optional<QByteArray> reply =
        SwayIpc::request(SwayIpc::runCommand, QStringLiteral("[con_id=%1] focus").arg(application.window).toUtf8());
    if (!reply)
        return false;
    const QJsonArray results = QJsonDocument::fromJson(*reply).array();
    return !results.isEmpty() && results.first().toObject().value(QLatin1String("success")).toBool();
}

bool FrontWindow::isActive(const FrontApplication& application) {
    const std::optional<FrontApplication> app = frontmostApplication();
    return app && application.window != 0 && app->window == application.window;
}

std::unique_ptr<KeySynth> KeySynth::create(::FrontWindow& frontWindow) {
    return create(WaylandVirtualKeyboard::connect(), frontWindow);
}

std::unique_ptr<KeySynth> KeySynth::create(std::unique_ptr<WaylandKeys> keys, ::FrontWindow& frontWindow) {
    if (!keys)
        return nullptr;
    return std::unique_ptr<KeySynth>(new KeySynth(std::move(keys), frontWindow));
}

namespace {
// The pid of the application in front, asked on a worker thread: the compositor's answer (a KWin
// script's) is waited for there.
QCoro::Task<std::optional<qint64>> frontPid(::FrontWindow* frontWindow) {
    auto asking = QtConcurrent::run(workers(), [frontWindow] { return frontWindow->frontmostApplication(); });
    const std::optional<FrontApplication> app = co_await asking;
    co_return app && app->pid > 0 ? std::optional<qint64>(app->pid) : std::nullopt;
}
} // namespace

KeySynth::KeySynth(std::unique_ptr<WaylandKeys> keyboard, ::FrontWindow& frontWindow)
    : m_keyboard(std::move(keyboard)), m_frontWindow(frontWindow) {
    if (m_keyboard->sharesUsersModifiers() && !m_keyboard->releasesUsersKeys()) {
        // The copy goes without a keystroke here (see post()): the highlight is noted as it changes.
        ::FrontWindow* front = &m_frontWindow;
        m_origin = new PrimaryOrigin([front] { return frontPid(front); }, &m_context);
        m_origin->watch(Pasteboard::general());
    }
}

KeySynth::~KeySynth() = default;

bool KeySynth::chord(const QStringList& modifiers, const QString& key) {
    std::vector<WaylandKeys::Key> keys;
    if (m_keyboard->sharesUsersModifiers()) {
        // Modifiers the user still holds (a shortcut's own, let go in any order) would add to
        // ours, and Ctrl+Alt+C copies nothing: they are let go first, and not pressed again, since
        // the user may have let go of them meanwhile.
        static const QList<QStringList> groups{{QStringLiteral("Control_L"), QStringLiteral("Control_R")},
                                               {QStringLiteral("Shift_L"), QStringLiteral("Shift_R")},
                                               {QStringLiteral("Alt_L"), QStringLiteral("Alt_R")},
                                               {QStringLiteral("Super_L"), QStringLiteral("Super_R")},
                                               {QStringLiteral("ISO_Level3_Shift")}};
        for (const QStringList& group : groups) {
            if (std::none_of(group.begin(), group.end(), [&](const QString& name) { return modifiers.contains(name); }))
                for (const QString& name : group)
                    if (const int code = m_keyboard->keyCode(name); code >= 0)
                        keys.push_back({code, false});
        }
    }
    for (const QString& modifier : modifiers)
        keys.push_back({m_keyboard->keyCode(modifier), true});
    const int code = m_keyboard->keyCode(key);
    keys.push_back({code, true});
    keys.push_back({code, false});
    for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it)
        keys.push_back({m_keyboard->keyCode(*it), false});
    return m_keyboard->send(keys);
}

bool KeySynth::pasteChord(PasteMethod method) {
    switch (method) {
    case PasteMethod::controlV:
        return chord({QStringLiteral("Control_L")}, QStringLiteral("v"));
    case PasteMethod::controlShiftV:
        return chord({QStringLiteral("Control_L"), QStringLiteral("Shift_L")}, QStringLiteral("v"));
    case PasteMethod::shiftInsertPrimary:
        return chord({QStringLiteral("Shift_L")}, QStringLiteral("Insert"));
    case PasteMethod::none:
        return false;
    }
    return false;
}

QCoro::Task<::KeySynth::Delivery> KeySynth::paste(std::optional<FrontApplication> target, PasteMethod method) {
    Q_UNUSED(target); // the keystroke goes to the focused view, which the caller brought forward
    const Pasteboard& pasteboard = Pasteboard::general();
    const std::optional<quint64> before = pasteboard.readsOfOurs();
    if (!pasteChord(method))
        co_return Delivery::notSent;
    if (!before)
        co_return Delivery::delivered; // nothing shows a read here
    const auto reading =
        PasteRead::seen([&pasteboard] { return pasteboard.readsOfOurs().value_or(0); }, *before, PasteRead::limit);
    co_return co_await reading ? Delivery::delivered : Delivery::notTaken;
}

bool KeySynth::post(Shortcut shortcut, const std::optional<FrontApplication>& target) {
    const std::optional<FrontApplication> app = target ? target : m_frontWindow.frontmostApplication();
    const QString instance = app ? app->wmInstance : QString();
    const QString wmClass = app ? app->wmClass : QString();
    const QString control = QStringLiteral("Control_L");
    const QString shift = QStringLiteral("Shift_L");
    if (shortcut == Shortcut::paste)
        return pasteChord(ApplicationTable::pasteMethod(instance, wmClass));
    const CopyMethod copy = ApplicationTable::copyMethod(instance, wmClass);
    if ((copy == CopyMethod::controlC || copy == CopyMethod::controlShiftC) && m_keyboard->sharesUsersModifiers() &&
        !m_keyboard->releasesUsersKeys()) {
        // The user's own modifiers (a shortcut's, still held) would stay down in ours: Ctrl+Alt+C
        // copies nothing, Ctrl+Shift+C may be another command. The highlight is taken as is.
        const std::optional<qint64> front = app && app->pid > 0 ? std::optional<qint64>(app->pid) : std::nullopt;
        copyHighlight(Pasteboard::general(), &m_context, {}, m_origin, front);
        return true;
    }
    switch (copy) {
    case CopyMethod::controlC:
        return chord({control}, QStringLiteral("c"));
    case CopyMethod::controlShiftC:
        return chord({control, shift}, QStringLiteral("c"));
    case CopyMethod::primarySelection:
    case CopyMethod::none:
        return false;
    }
    return false;
}

} // namespace SwayDesktop
