// Hold-to-talk in the real executable under KWin on Wayland (tests/plasma/kwin-session), through
// the desktop portal's global shortcuts as a user meets it there once Vantiro's package is
// installed: a fresh home, the key in the session's keyring, an OpenAI-format server on 127.0.0.1,
// a recording played into a pipe microphone while the voice key (Menu, the fn stand-in) is held on
// the seat's keyboard (KWin's fake input, the test's own).
#include "ExecutableRun.h"
#include "TestPaths.h"
#include "WaylandGtkWindow.h"

#include "linux/KWinFakeInput.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace std::chrono_literals;
using testsupport::CannedReply;
using testsupport::field;
using testsupport::toolCall;
using testsupport::waitUntil;

namespace {

const QString kKey = QStringLiteral("sk-plasma-portal-0123456789");
const QString kRecording = QStringLiteral(VANTIRO_POCKETSPHINX_DATADIR "/test/data/goforward.raw");

// A desktop entry in the session's data folder, where KWin looks for the interfaces a program may
// use: `executable` may send keys through fake input.
void installEntry(const QString& name, const QByteArray& text) {
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile entry(folder + QLatin1Char('/') + name);
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    ASSERT_EQ(entry.write(text), text.size());
}

// The answers of the scripts below, as KWin calls back on the test's own bus connection.
class WindowCounts : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.vantiro.PlasmaTestWindows")
public:
    QHash<QString, int> counts;
public Q_SLOTS:
    // A string: a script's number would arrive as a double or an int, as the version likes.
    void count(const QString& token, const QString& windows) {
        bool ok = false;
        const int n = windows.toInt(&ok);
        if (ok)
            counts.insert(token, n);
    }
};

// How many windows KWin manages with this exact title, by a script of KWin's own (Plasma 5 lists
// them with clientList(), 6 with windowList()); -1 when KWin does not answer.
int windowsTitled(const QString& title) {
    // Kept to the process's end, past the bus connection's own.
    static WindowCounts& answers = *new WindowCounts;
    static const QString path = QStringLiteral("/com/vantiro/PlasmaTestWindows");
    QDBusConnection bus = QDBusConnection::sessionBus();
    static const bool registered = bus.registerObject(path, &answers, QDBusConnection::ExportAllSlots);
    if (!registered)
        return -1;
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The title as a JSON string is a JavaScript string literal.
    const QString quoted =
        QString::fromUtf8(QJsonDocument(QJsonArray{title}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    const QString script =
        QStringLiteral("var all = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
                       "var n = 0; for (var i = 0; i < all.length; ++i) if (all[i].caption == %1) ++n;\n"
                       "callDBus('%2', '%3', 'com.vantiro.PlasmaTestWindows', 'count', '%4', String(n));\n")
            .arg(quoted, bus.baseService(), path, token);
    QTemporaryFile file;
    if (!file.open() || file.write(script.toUtf8()) < 0 || !file.flush())
        return -1;
    const auto scripting = [](const QString& method, const QVariantList& args) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                                           QStringLiteral("org.kde.kwin.Scripting"), method);
        call.setArguments(args);
        return call;
    };
    const QString plugin = QStringLiteral("vantiro-test-windows-") + token;
    const QDBusMessage loaded = bus.call(scripting(QStringLiteral("loadScript"), {file.fileName(), plugin}));
    if (loaded.type() != QDBusMessage::ReplyMessage)
        return -1;
    bus.call(scripting(QStringLiteral("start"), {}));
    waitUntil([&] { return answers.counts.contains(token); }, 10s);
    bus.call(scripting(QStringLiteral("unloadScript"), {plugin}));
    return answers.counts.contains(token) ? answers.counts.take(token) : -1;
}

class PlasmaHoldToTalk : public testsupport::ExecutableRun {
protected:
    PlasmaHoldToTalk() : ExecutableRun(testsupport::buildPath(VANTIRO_EXECUTABLE)) {}

    void SetUp() override {
        // Needs KWin; the test command runs it. Never a silent pass without it.
        ASSERT_EQ(qEnvironmentVariable("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"))
            << "no KWin session: run the suite through scripts/test-env (its plasma resource)";
        installPackagedEntry({QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)});
        if (HasFatalFailure())
            return;
        installEntry(QStringLiteral("vantiro-plasma-keyboard.desktop"),
                     "[Desktop Entry]\nType=Application\nName=Plasma keyboard\nExec=" +
                         QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().toUtf8() +
                         "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n");
        ASSERT_TRUE(waitUntil([&] { return (keys = KWinFakeInput::connect()) != nullptr; }, 20s))
            << "KWin offers no fake input to the test";
        holdVoiceKey = [this](bool down) {
            // The fn stand-in key, as a user's keyboard holds it.
            ASSERT_TRUE(keys->send({{keys->keyCode(QStringLiteral("Menu")), down}}));
        };
        replacePortal();
        if (HasFatalFailure())
            return;
        prepareRun(kRecording, QStringLiteral("plasmaportal"), kKey);
        if (HasFatalFailure() || IsSkipped())
            return;
        // The report waits for the portal's answer on the shortcuts: once printed, they are bound.
        launchArmedOnWayland(programEnvironment());
    }

    void TearDown() override {
        ExecutableRun::TearDown();
        if (portal.state() != QProcess::NotRunning) {
            portal.kill();
            portal.waitForFinished();
        }
    }

    // The session's portal frontend, the real one, with KDE's back end for the global shortcuts
    // alone, or with no back end at all (no global shortcuts, as on a desktop whose portal lacks
    // them). Under kwin_wayland --virtual KDE's back end never answers a screenshot request, and
    // emits no shortcut signal from then on: the screen is kept away from it.
    void replacePortal() {
        ASSERT_TRUE(backEnds.isValid());
        if (!withoutShortcutsPortal) {
            QFile kde(backEnds.filePath(QStringLiteral("kde.portal")));
            ASSERT_TRUE(kde.open(QIODevice::WriteOnly));
            kde.write("[portal]\nDBusName=org.freedesktop.impl.portal.desktop.kde\n"
                      "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts;\nUseIn=KDE\n");
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), backEnds.path());
        portal.setProcessEnvironment(env);
        portal.setProcessChannelMode(QProcess::MergedChannels);
        portal.start(QStringLiteral("/usr/libexec/xdg-desktop-portal"), {QStringLiteral("--replace")});
        ASSERT_TRUE(portal.waitForStarted());
        ASSERT_TRUE(waitUntil(
            [&] {
                QDBusMessage owner = QDBusMessage::createMethodCall(
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
                owner.setArguments({QStringLiteral("org.freedesktop.portal.Desktop")});
                const QDBusMessage reply = QDBusConnection::sessionBus().call(owner, QDBus::Block, 5000);
                return reply.type() == QDBusMessage::ReplyMessage &&
                       reply.arguments().constFirst().toLongLong() == portal.processId();
            },
            20s));
    }

    // A combination typed on the seat's keyboard.
    void chord(const QStringList& names) {
        std::vector<WaylandKeys::Key> sequence;
        for (const QString& name : names)
            sequence.push_back({keys->keyCode(name), true});
        for (auto it = names.crbegin(); it != names.crend(); ++it)
            sequence.push_back({keys->keyCode(*it), false});
        ASSERT_TRUE(keys->send(sequence));
    }

    bool withoutShortcutsPortal = false;
    std::unique_ptr<KWinFakeInput> keys;
    QTemporaryDir backEnds;
    QProcess portal;
};

// The voice key held for the whole recording (KWin repeats its activation all the while) and let
// go, with no window in front: Vantiro listens once and sends one request, after the release. The
// report names no missing hotkeys.
TEST_F(PlasmaHoldToTalk, AHeldVoiceKeyIsOneTurnAndSendsOneRequestAfterTheRelease) {
    EXPECT_FALSE(said(QStringLiteral("Global hotkeys are not available"))) << output.toStdString();
    EXPECT_FALSE(said(QStringLiteral("these are not available: global hotkeys"))) << output.toStdString();
    server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("speak"), {{"text", "Held."}})});
    for (int hold = 0; hold < 2; ++hold) {
        SCOPED_TRACE(hold);
        const size_t before = server.requestCount();
        const qsizetype listenedBefore = timesListening();
        std::optional<size_t> whileListening;
        speak([&] { whileListening = server.requestCount(); });
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(whileListening.has_value());
        EXPECT_EQ(*whileListening, before) << "a request went out while the key was held";
        ASSERT_TRUE(waitUntil([&] { return server.requestCount() >= before + 1; }, 60s))
            << "letting go of the key sent no request\n"
            << (said({}), output.toStdString());
        ASSERT_TRUE(waitUntil([&] { return said(QStringLiteral("Held.")); }, 10s));
        EXPECT_EQ(server.requestCount(), before + 1);
        EXPECT_EQ(timesListening(), listenedBefore + 1) << "one hold, but not one turn\n" << output.toStdString();
    }
    const QString user = testsupport::userMessage(server.requests()[base]);
    EXPECT_TRUE(user.contains(QStringLiteral("go forward"))) << user.toStdString();
    expectNoSanitizerReport();
}

// The voice key held over a Wayland-native GTK editor with a highlight: one turn, one request after
// the release with the highlight and the window's title, and the answer replaces the highlight byte
// for byte. KDE ends a held shortcut at any key let go, a copy keystroke too: the editor gets its
// copy keystroke only once the key is up.
TEST_F(PlasmaHoldToTalk, AHoldOverAnEditorSendsItsHighlightAndTitleAndTheAnswerReplacesIt) {
    const QString highlighted = QStringLiteral("Der markierte Satz — ✓ 東京");
    const QString answer = QStringLiteral("Antwort: Grüße aus Köln ½ — “quoted” & <b> 🎉\n\tzweite Zeile");
    testsupport::GtkWindow editor(QStringLiteral("Editor on Plasma"), highlighted);
    ASSERT_TRUE(editor.says(QStringLiteral("SELECTED"))) << editor.errors().toStdString();
    server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("write"), {{"text", answer}})});
    const qsizetype listenedBefore = timesListening();
    const auto copies = [&] { return editor.lines().filter(QRegularExpression(QStringLiteral("^KEY c "))).size(); };
    std::optional<size_t> whileListening;
    std::optional<qsizetype> copiesWhileHeld;
    speak([&] {
        whileListening = server.requestCount();
        copiesWhileHeld = copies();
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(whileListening.has_value());
    EXPECT_EQ(*whileListening, base) << "a request went out while the key was held";
    EXPECT_EQ(copiesWhileHeld, 0) << "a copy keystroke while the key was held ends KDE's hold";

    const std::optional<testsupport::RecordedRequest> sent = request();
    ASSERT_TRUE(sent.has_value()) << "letting go of the key sent no request\n" << (said({}), output.toStdString());
    const QString user = testsupport::userMessage(*sent);
    EXPECT_EQ(field(user, QStringLiteral("selected"), QStringLiteral("context")).trimmed(), highlighted)
        << user.toStdString();
    EXPECT_EQ(field(user, QStringLiteral("window"), QStringLiteral("date")), QStringLiteral("Editor on Plasma"))
        << user.toStdString();

    EXPECT_TRUE(editor.shows(answer)) << editor.text().value_or(QStringLiteral("(nothing)")).toStdString() << "\n"
                                      << (said({}), output.toStdString());
    EXPECT_EQ(server.requestCount(), base + 1);
    EXPECT_EQ(timesListening(), listenedBefore + 1) << "one hold, but not one turn\n" << output.toStdString();
    // KWin 6 keeps keys the user holds down in fake input's keystrokes: there the highlight is
    // taken without one.
    EXPECT_EQ(copies(), keys->releasesUsersKeys() ? 1 : 0);
    expectNoSanitizerReport();
}

// The text-mode and Refer This combinations reach Vantiro once each through the portal: each opens
// its window once.
TEST_F(PlasmaHoldToTalk, TheTextModeAndReferThisCombinationsFireOnceEach) {
    struct Case {
        QString key;
        QString window;
    };
    for (const Case& c : {Case{QStringLiteral("t"), QStringLiteral("Vantiro")},
                          Case{QStringLiteral("r"), QStringLiteral("VT Reference")}}) {
        SCOPED_TRACE(c.window.toStdString());
        const int shownBefore = windowsTitled(c.window);
        ASSERT_GE(shownBefore, 0) << "KWin's window search does not answer";
        chord({QStringLiteral("Control_L"), QStringLiteral("Shift_L"), c.key});
        ASSERT_TRUE(waitUntil([&] { return windowsTitled(c.window) > shownBefore; }, 30s))
            << (said({}), output.toStdString());
        EXPECT_EQ(windowsTitled(c.window), shownBefore + 1);
        chord({QStringLiteral("Escape")});
    }
    expectNoSanitizerReport();
}

class PlasmaWithoutShortcutsPortal : public PlasmaHoldToTalk {
protected:
    PlasmaWithoutShortcutsPortal() {
        withoutShortcutsPortal = true;
        pressBy = Press::Toggle;
    }
};

// A portal without global shortcuts: the report names the hotkeys with the reason and points to
// --toggle, which still sends one request per pair.
TEST_F(PlasmaWithoutShortcutsPortal, TheReportNamesTheMissingHotkeysAndTheToggleStillWorks) {
    EXPECT_TRUE(said(QStringLiteral("these are not available: global hotkeys (the desktop portal offers no global "
                                    "shortcuts")))
        << output.toStdString();
    EXPECT_TRUE(said(QStringLiteral("'Vantiro --toggle' bound to a key in System Settings > Shortcuts still starts and "
                                    "stops listening")))
        << output.toStdString();
    EXPECT_FALSE(said(QStringLiteral("Global hotkeys are not available on this display server")))
        << output.toStdString();

    server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("speak"), {{"text", "Toggled."}})});
    speak();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(request().has_value()) << "the second toggle sent no request\n" << (said({}), output.toStdString());
    EXPECT_EQ(server.requestCount(), base + 1);
    expectNoSanitizerReport();
}

} // namespace

#include "PlasmaHoldToTalkTest.moc"
