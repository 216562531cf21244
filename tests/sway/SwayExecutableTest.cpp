// The real executable under a headless sway (tests/sway/sway-session), as a user meets it there:
// a fresh home, the key in the session's keyring, an OpenAI-format server on 127.0.0.1, a recording
// played into a pipe microphone while the voice key is held on a keyboard of the seat (a virtual
// one, the test's own), and Wayland-native GTK windows in front.
#include "SwayRun.h"
#include "TestPaths.h"
#include "WaylandGtkWindow.h"

#include "linux/SwayDesktop.h"
#include "linux/SwayIpc.h"
#include "linux/WaylandVirtualKeyboard.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace std::chrono_literals;
using testsupport::CannedReply;
using testsupport::field;
using testsupport::toolCall;
using testsupport::waitUntil;

namespace {

using testsupport::GtkWindow;

const QString kKey = QStringLiteral("sk-sway-0123456789");
const QString kRecording = QStringLiteral(VANTIRO_POCKETSPHINX_DATADIR "/test/data/goforward.raw");

// The views sway shows for a process, by title.
QStringList viewsOf(qint64 pid) {
    QStringList titles;
    const std::optional<QByteArray> reply = SwayIpc::request(SwayIpc::getTree, {});
    if (!reply)
        return titles;
    std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& node) {
        if (static_cast<qint64>(node.value("pid").toDouble()) == pid && node.contains("app_id"))
            titles << node.value("name").toString();
        for (const char* children : {"nodes", "floating_nodes"})
            for (const QJsonValue& child : node.value(QLatin1String(children)).toArray())
                walk(child.toObject());
    };
    walk(QJsonDocument::fromJson(*reply).object());
    return titles;
}

class SwayExecutable : public testsupport::SwayRun {
protected:
    void SetUp() override {
        prepareSwayRun(kRecording, QStringLiteral("sway"), kKey);
        if (HasFatalFailure() || IsSkipped())
            return;
        bindings.setProcessChannelMode(QProcess::MergedChannels);
        bindings.start(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("subscribe"),
                                                   QStringLiteral("-m"), QStringLiteral("[\"binding\"]")});
        ASSERT_TRUE(bindings.waitForStarted());
        launchArmedOnWayland(programEnvironment());
    }

    void TearDown() override {
        bindings.kill();
        bindings.waitForFinished();
        ExecutableRun::TearDown();
    }

    // How many times sway ran a press binding of Vantiro's.
    qsizetype pressesSeen() {
        bindings.waitForReadyRead(20);
        bindingText += QString::fromUtf8(bindings.readAll());
        return bindingText.count(QStringLiteral("nop vantiro-%1 down").arg(vantiro.processId()));
    }

    // A combination typed on the test's keyboard.
    void chord(const QStringList& modifiers, const QString& key) {
        std::vector<WaylandVirtualKeyboard::Key> keys;
        for (const QString& m : modifiers)
            keys.push_back({keyboard->keyCode(m), true});
        keys.push_back({keyboard->keyCode(key), true});
        keys.push_back({keyboard->keyCode(key), false});
        for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it)
            keys.push_back({keyboard->keyCode(*it), false});
        ASSERT_TRUE(keyboard->send(keys));
    }

    QProcess bindings;
    QString bindingText;
};

// The voice key held and let go in a Wayland-native GTK editor: one request with the highlight, the
// window's title and the screen; the answer replaces the highlight byte for byte.
TEST_F(SwayExecutable, AHeldVoiceKeySendsTheHighlightTitleAndScreenAndTheAnswerReplacesTheHighlight) {
    const QString highlighted = QStringLiteral("Der markierte Satz — ✓ 東京");
    const QString answer = QStringLiteral("Antwort: Grüße aus Köln ½ — “quoted” & <b> 🎉\n\tzweite Zeile");
    GtkWindow editor(QStringLiteral("Editor on sway"), highlighted);
    ASSERT_TRUE(editor.says(QStringLiteral("SELECTED"))) << editor.errors().toStdString();
    server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("write"), {{"text", answer}})});
    const qsizetype pressesBefore = pressesSeen();
    std::optional<size_t> whileListening;
    speak([&] { whileListening = server.requestCount(); });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(whileListening.has_value());
    EXPECT_EQ(*whileListening, base) << "a request went out while the key was held";

    const std::optional<testsupport::RecordedRequest> sent = request();
    ASSERT_TRUE(sent.has_value()) << "letting go of the key sent no request\n" << (said({}), output.toStdString());
    EXPECT_EQ(sent->header("Authorization"), "Bearer " + kKey.toStdString());
    const QString user = testsupport::userMessage(*sent);
    const std::optional<QImage> image = testsupport::userImage(*sent);
    EXPECT_EQ(field(user, QStringLiteral("selected"), QStringLiteral("context")).trimmed(), highlighted)
        << user.toStdString();
    EXPECT_EQ(field(user, QStringLiteral("window"), QStringLiteral("date")), QStringLiteral("Editor on sway"))
        << user.toStdString();
    ASSERT_TRUE(image.has_value()) << "the request carries no screenshot\n" << (said({}), output.toStdString());
    EXPECT_EQ(image->size(), QSize(800, 500)); // the 1280x800 output, fitted to 800

    EXPECT_TRUE(waitUntil([&] { return editor.text() == answer; }, 60s))
        << editor.text().value_or(QStringLiteral("(nothing)")).toStdString() << "\n"
        << (said({}), output.toStdString());
    EXPECT_EQ(server.requestCount(), base + 1);
    EXPECT_EQ(pressesSeen() - pressesBefore, 1) << bindingText.toStdString();
    expectNoSanitizerReport();
}

// An editor that drops the paste keystroke never reads the answer: it is shown in the viewer
// instead, and the console says the window did not take it.
TEST_F(SwayExecutable, AnAnswerTheWindowNeverReadsIsShownInTheViewer) {
    GtkWindow editor(QStringLiteral("Busy editor on sway"), QStringLiteral("Ein Satz"), GtkWindow::Paste::ignored);
    ASSERT_TRUE(editor.says(QStringLiteral("SELECTED"))) << editor.errors().toStdString();
    const QString answer = QStringLiteral("Antwort, die niemand liest");
    server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("write"), {{"text", answer}})});
    const qint64 pid = vantiro.processId();
    const qsizetype viewersBefore = viewsOf(pid).count(QStringLiteral("VT Viewer"));
    speak();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(request().has_value()) << "no request\n" << (said({}), output.toStdString());
    EXPECT_TRUE(waitUntil([&] { return viewsOf(pid).count(QStringLiteral("VT Viewer")) > viewersBefore; }, 60s))
        << viewsOf(pid).join(", ").toStdString() << "\n"
        << (said({}), output.toStdString());
    EXPECT_TRUE(said(QStringLiteral("did not take the paste; the answer was not pasted."))) << output.toStdString();
    EXPECT_FALSE(editor.text().has_value());
    expectNoSanitizerReport();
}

// The text-mode and Refer This combinations reach Vantiro once each through sway's bindings.
TEST_F(SwayExecutable, TheTextModeAndReferThisCombinationsFireOnceEach) {
    const qint64 pid = vantiro.processId();
    struct Case {
        QString key;
        QString window;
    };
    for (const Case& c : {Case{QStringLiteral("t"), QStringLiteral("Vantiro")},
                          Case{QStringLiteral("r"), QStringLiteral("VT Reference")}}) {
        SCOPED_TRACE(c.window.toStdString());
        const qsizetype before = pressesSeen();
        const qsizetype shownBefore = viewsOf(pid).count(c.window);
        chord({QStringLiteral("Control_L"), QStringLiteral("Shift_L")}, c.key);
        ASSERT_TRUE(waitUntil([&] { return viewsOf(pid).count(c.window) > shownBefore; }, 30s))
            << viewsOf(pid).join(", ").toStdString() << "\n"
            << (said({}), output.toStdString());
        EXPECT_EQ(viewsOf(pid).count(c.window), shownBefore + 1);
        EXPECT_TRUE(waitUntil([&] { return pressesSeen() > before; }, 10s));
        EXPECT_EQ(pressesSeen() - before, 1) << bindingText.toStdString();
        chord({}, QStringLiteral("Escape"));
    }
    expectNoSanitizerReport();
}

// foot, sway's own terminal, in front: its program never receives the interrupt character, and the
// answer reaches it with the terminal's own paste key.
TEST_F(SwayExecutable, FootInFrontReceivesNoInterruptAndTheAnswer) {
    const QString bytes = work.filePath(QStringLiteral("bytes"));
    // Records every byte it receives, the interrupt character included, and turns on focus reports,
    // so the test knows when the window has the keyboard.
    const QString script =
        QStringLiteral("stty raw -echo -isig; printf '\\033[?1004h'; exec dd bs=1 of='%1' 2>/dev/null").arg(bytes);
    QProcess terminal;
    terminal.setProcessEnvironment(testsupport::waylandClient());
    terminal.start(QStringLiteral("foot"), {QStringLiteral("sh"), QStringLiteral("-c"), script});
    ASSERT_TRUE(terminal.waitForStarted());
    const auto received = [&] {
        QFile file(bytes);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The terminal took the focus as it appeared, maybe before its program asked for focus reports:
    // another window takes it, and the terminal gets it back.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(bytes); }, 60s)) << terminal.readAllStandardError().toStdString();
    {
        GtkWindow other(QStringLiteral("Another window"));
        ASSERT_TRUE(other.says(QStringLiteral("FOCUS"))) << other.errors().toStdString();
        testsupport::runCommand(QStringLiteral("swaymsg"), {QStringLiteral("[app_id=foot] focus")});
        ASSERT_TRUE(waitUntil([&] { return received().contains("\x1b[I"); }, 60s))
            << terminal.readAllStandardError().toStdString();
    }
    server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("write"), {{"text", QStringLiteral("answer")}})});
    speak();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(request().has_value()) << "no request\n" << (said({}), output.toStdString());
    ASSERT_TRUE(waitUntil([&] { return received().endsWith("answer"); }, 60s))
        << received().toHex(' ').toStdString() << "\n"
        << (said({}), output.toStdString());
    EXPECT_FALSE(received().contains('\x03')) << received().toHex(' ').toStdString();
    EXPECT_FALSE(received().contains('\x16')) << received().toHex(' ').toStdString(); // no bare Ctrl+V
    terminal.kill();
    terminal.waitForFinished();
    expectNoSanitizerReport();
}

// `Vantiro --toggle` still starts and ends a turn: one request per pair.
TEST_F(SwayExecutable, TheToggleCommandSendsOneRequestPerPair) {
    pressBy = Press::Toggle;
    server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("speak"), {{"text", QStringLiteral("ok")}})});
    std::optional<size_t> whileListening;
    speak([&] { whileListening = server.requestCount(); });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(whileListening, std::optional<size_t>(base));
    ASSERT_TRUE(request().has_value()) << (said({}), output.toStdString());
    EXPECT_EQ(server.requestCount(), base + 1);
    expectNoSanitizerReport();
}

// The start-up report says what sway's own means give here and names only what is missing.
TEST_F(SwayExecutable, TheStartUpReportNamesOnlyWhatIsMissingOnSway) {
    said({});
    EXPECT_FALSE(output.contains(QStringLiteral("no X11 display"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("global hotkeys ("))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("selection capture and paste-back ("))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("no screenshot portal for sway"))) << output.toStdString();
    expectNoSanitizerReport();
}

} // namespace
