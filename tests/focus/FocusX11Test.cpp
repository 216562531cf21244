#include "TestKeyring.h"
#include "TestPaths.h"
#include "focus/Focus.h"
#include "linux/MutterFrontWindow.h"
#include "linux/MutterKeySynth.h"

#include "platform/FrontWindow.h"
#include "platform/KeySynth.h"
#include "platform/MenuProbe.h"
#include "platform/Pasteboard.h"

#include "ConsoleCapture.h"
#include "RunTask.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <iostream>
#include <memory>

using namespace std::chrono_literals;

namespace {

// A helper application window in its own process.
class Helper {
public:
    explicit Helper(QStringList args, bool accessible = true) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (accessible)
            env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        else {
            // No tree at all: newer Qt joins the accessibility bus without being asked once an
            // assistive client is about (the probe is one), so this one gets no bus to join.
            env.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
            env.insert(QStringLiteral("AT_SPI_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/at-spi-bus"));
        }
        m_process.setProcessEnvironment(env);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_lines.append(m_process.readLine().trimmed());
        });
        m_process.start(testsupport::buildPath(FOCUS_HELPER_APP), args);
    }
    ~Helper() { stop(); }

    void stop() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    // Started, showing, and the active window.
    bool inFront() {
        return testsupport::waitUntil(
            [&] {
                const auto front = FrontWindow::shared().frontmostApplication();
                return m_lines.contains("READY " + QByteArray::number(m_process.processId())) && front &&
                       front->pid == m_process.processId();
            },
            10s);
    }
    std::optional<QString> text() const {
        for (auto it = m_lines.crbegin(); it != m_lines.crend(); ++it) {
            if (it->startsWith("TEXT "))
                return QString::fromUtf8(QByteArray::fromBase64(it->mid(5)));
        }
        return std::nullopt;
    }
    bool saw(const QByteArray& line) const { return m_lines.contains(line); }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    QList<QByteArray> m_lines;
};

QByteArray xclipOut() {
    QProcess p;
    p.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
    p.waitForFinished(5000);
    return p.readAllStandardOutput();
}

// xclip stays in the background as the owner; it may take the clipboard a moment after it returns.
void xclipIn(const QByteArray& bytes) {
    QProcess p;
    p.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
    ASSERT_TRUE(p.waitForStarted());
    p.write(bytes);
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(5000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return xclipOut() == bytes; }, 10s));
}

class FocusX11 : public ::testing::Test {
protected:
    // Applications join the accessibility bus only when it runs as they start, as a desktop
    // session has it; here nothing else starts it.
    static void SetUpTestSuite() {
        QProcess bus;
        bus.start(QStringLiteral("dbus-send"),
                  {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
                   QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus.GetAddress")});
        bus.waitForFinished(10000);
    }

    void SetUp() override {
        VANTIRO_REQUIRE_X11();
        focus = std::make_unique<Focus>();
        // A copy that should arrive may take its application past the product's 2 s on a loaded
        // machine; only the case that checks the limit keeps it.
        focus->copyWaitLimit = 15s;
    }

    // As the assistant does on the voice key: empty the pasteboard, note the front window, copy.
    void captureWithCopy() {
        testsupport::runTask(focus->prepareClipboard(), 15s);
        focus->captureFrontmostWindow();
        ASSERT_TRUE(focus->postCopyKeystroke());
        // Beyond the copy's own limit, and the reading and fitting after it.
        testsupport::runTask(focus->captureSelection(), focus->copyWaitLimit + 45s);
    }

    std::unique_ptr<Focus> focus;
    testsupport::ConsoleCapture console;
};

} // namespace

TEST_F(FocusX11, CapturesATextSelectionThroughARealCopy) {
    xclipIn("what the user had copied before");
    Helper editor({QStringLiteral("--class"), QStringLiteral("Notepadqt"), QStringLiteral("--title"),
                   QStringLiteral("Report.txt - Notepadqt"), QStringLiteral("--text"),
                   QStringLiteral("plain words here")});
    ASSERT_TRUE(editor.inFront());
    testsupport::runTask(focus->prepareClipboard(), 15s);
    EXPECT_EQ(focus->lastClipboardText, QStringLiteral("what the user had copied before"));
    focus->captureFrontmostWindow();
    EXPECT_EQ(focus->focusedAppName, QStringLiteral("Notepadqt"));
    EXPECT_EQ(focus->focusedWindowTitle, QStringLiteral("Report.txt"));
    ASSERT_TRUE(focus->application);
    EXPECT_EQ(focus->application->pid, editor.pid());
    EXPECT_TRUE(testsupport::runTask(focus->isMenuItemEnabled(QStringLiteral("Copy"))));
    ASSERT_TRUE(focus->postCopyKeystroke());
    testsupport::runTask(focus->captureSelection(), 15s);
    EXPECT_EQ(focus->selectedText, QStringLiteral("plain words here"));
    EXPECT_FALSE(focus->selectedImage);
    EXPECT_FALSE(focus->busy);
    // The user's earlier text is gone from the pasteboard but kept for the text-mode Paste.
    EXPECT_EQ(focus->lastClipboardText, QStringLiteral("what the user had copied before"));
}

TEST_F(FocusX11, CapturesAnHtmlSelectionAsMarkdown) {
    Helper editor({QStringLiteral("--html"), QStringLiteral("<p>Some <b>bold</b> and <i>slanted</i> text</p>")});
    ASSERT_TRUE(editor.inFront());
    captureWithCopy();
    EXPECT_EQ(focus->selectedText, QStringLiteral("Some **bold** and *slanted* text"));
}

TEST_F(FocusX11, CapturesAnImageSelectionFittedAndEncoded) {
    Helper viewer({QStringLiteral("--image"), QStringLiteral("1600x1200")});
    ASSERT_TRUE(viewer.inFront());
    captureWithCopy();
    ASSERT_TRUE(focus->selectedImage);
    const QImage image = QImage::fromData(QByteArray::fromBase64(focus->selectedImage->toLatin1()), "PNG");
    EXPECT_EQ(image.size(), QSize(800, 600));
    EXPECT_EQ(image.pixel(100, 100), qRgb(255, 255, 0));
    EXPECT_EQ(image.pixel(700, 500), QColor(Qt::darkGreen).rgb());
}

TEST_F(FocusX11, NothingCopiedEndsAfterTwoSeconds) {
    Helper editor({QStringLiteral("--text"), QString()});
    ASSERT_TRUE(editor.inFront());
    focus->copyWaitLimit = Focus::defaultCopyWaitLimit;
    QElapsedTimer timer;
    timer.start();
    captureWithCopy();
    EXPECT_GE(timer.elapsed(), 2000);
    EXPECT_FALSE(focus->selectedText);
    EXPECT_FALSE(focus->busy);
}

TEST_F(FocusX11, VteTerminalsGetShiftWithCopyAndPaste) {
    Helper terminal({QStringLiteral("--terminal"), QStringLiteral("--class"), QStringLiteral("Lxterminal"),
                     QStringLiteral("--text"), QStringLiteral("make test")});
    ASSERT_TRUE(terminal.inFront());
    captureWithCopy();
    EXPECT_EQ(focus->focusedAppName, QStringLiteral("LXTerminal"));
    EXPECT_EQ(focus->selectedText, QStringLiteral("make test"));
    EXPECT_TRUE(testsupport::runTask(focus->pasteAnswer(QStringLiteral("echo done"))));
    EXPECT_TRUE(testsupport::waitUntil([&] { return terminal.text() == QStringLiteral("echo done"); }));
    EXPECT_FALSE(terminal.saw("INTERRUPT"));
    EXPECT_FALSE(terminal.saw("LITERAL-NEXT"));
}

namespace {
// A real terminal emulator running one small program: either one that logs every byte it is
// given (raw mode) or a shell job that logs the interrupts it traps and, a byte at a time, what
// it reads. Both print "make test" first and make the file "<log>.ready" once set up.
struct TerminalCase {
    const char* name;
    const char* program;
    const char* wmClass;
    bool raw;
    // How a triple click reaches it under Xvfb: at window coordinates (xterm), at screen
    // coordinates (lxterminal), or not at all (rxvt-unicode ignores XTest clicks here).
    enum Click { window, screen, none } click;
};
void PrintTo(const TerminalCase& c, std::ostream* os) {
    *os << c.name;
}

class RealTerminal {
public:
    RealTerminal(const TerminalCase& c, const QString& log) {
        const QString script =
            c.raw ? QStringLiteral("printf 'make test\\n'; stty raw -echo; : > \"$0.ready\"; exec cat > \"$0\"")
                  : QStringLiteral("trap 'echo SIGINT >> \"$0\"' INT; printf 'make test\\n'; "
                                   "stty -icanon -echo min 1 time 0; : > \"$0.ready\"; "
                                   "while :; do dd bs=1 count=1 status=none >> \"$0\"; done");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        m_process.setProcessEnvironment(env);
        QStringList args{QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), script, log};
        m_process.start(QString::fromLatin1(c.program), args);
        m_wmClass = QString::fromLatin1(c.wmClass);
        m_ready = log + QStringLiteral(".ready");
    }
    ~RealTerminal() {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    bool inFront() {
        return testsupport::waitUntil(
            [&] {
                const auto front = FrontWindow::shared().frontmostApplication();
                if (!front || front->wmClass != m_wmClass || !QFile::exists(m_ready))
                    return false;
                m_window = front->window;
                return true;
            },
            60s); // a cold start on a busy machine, as for the GTK programs: a lower bound
    }
    // Selects the first line with a triple click, as a user would, until the terminal holds it as
    // PRIMARY: a click that comes before the terminal has drawn the line selects nothing.
    bool selectFirstLine(TerminalCase::Click click) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            tripleClick(click);
            if (testsupport::waitUntil(
                    [] {
                        return testsupport::runTask(Pasteboard::general().readSelectionText()).trimmed() ==
                               QStringLiteral("make test");
                    },
                    3s))
                return true;
        }
        return false;
    }

private:
    void tripleClick(TerminalCase::Click click) {
        if (click == TerminalCase::window) {
            QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(m_window),
                               QStringLiteral("12"), QStringLiteral("8"), QStringLiteral("click"),
                               QStringLiteral("--repeat"), QStringLiteral("3"), QStringLiteral("--delay"),
                               QStringLiteral("60"), QStringLiteral("1")});
            return;
        }
        QProcess geometry;
        geometry.start(QStringLiteral("xdotool"),
                       {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(m_window)});
        geometry.waitForFinished(5000);
        int x = 0, y = 0;
        for (const QByteArray& line : geometry.readAllStandardOutput().split('\n')) {
            if (line.startsWith("X="))
                x = line.mid(2).toInt();
            else if (line.startsWith("Y="))
                y = line.mid(2).toInt();
        }
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove"), QString::number(x + 15), QString::number(y + 10),
                           QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("3"),
                           QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    }

    QProcess m_process;
    QString m_wmClass;
    QString m_ready;
    quint64 m_window = 0;
};

QByteArray readLog(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class FocusRealTerminals : public FocusX11, public ::testing::WithParamInterface<TerminalCase> {};
} // namespace

// xterm and rxvt-unicode have no copy or paste binding (Ctrl+C and Ctrl+Shift+C arrive as ^C):
// the selection comes from PRIMARY and the answer goes in with Shift+Insert. lxterminal copies and
// pastes with Ctrl+Shift+C/V. No terminal sees a 0x03 or a signal.
TEST_P(FocusRealTerminals, CaptureSendsNoInterruptAndPasteDeliversTheExactBytes) {
    const TerminalCase& c = GetParam();
    if (QStandardPaths::findExecutable(QString::fromLatin1(c.program)).isEmpty())
        GTEST_SKIP() << c.program << " is not installed";
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("received"));
    RealTerminal terminal(c, log);
    ASSERT_TRUE(terminal.inFront());
    if (c.click != TerminalCase::none) {
        ASSERT_TRUE(terminal.selectFirstLine(c.click));
    }

    captureWithCopy();
    if (c.click != TerminalCase::none) {
        ASSERT_TRUE(focus->selectedText);
        EXPECT_EQ(focus->selectedText->trimmed(), QStringLiteral("make test"));
    }
    EXPECT_TRUE(testsupport::runTask(focus->isMenuItemEnabled(QStringLiteral("Paste"))));

    const QString answer = QStringLiteral("Grüße ✓ done");
    EXPECT_TRUE(testsupport::runTask(focus->pasteAnswer(answer)));
    // The answer comes after the capture's keystroke: once it is in, an interrupt would be too.
    // The limit only ends a failing run: on two busy cores the terminal took longer than 5 s.
    EXPECT_TRUE(testsupport::waitUntil([&] { return readLog(log) == answer.toUtf8(); }, 30s))
        << readLog(log).toHex(' ').toStdString();
    const QByteArray received = readLog(log);
    EXPECT_FALSE(received.contains('\x03')) << received.toHex(' ').toStdString();
    EXPECT_FALSE(received.contains("SIGINT"));
}

INSTANTIATE_TEST_SUITE_P(Terminals, FocusRealTerminals,
                         ::testing::Values(TerminalCase{"xterm_raw", "xterm", "XTerm", true, TerminalCase::window},
                                           TerminalCase{"xterm_job", "xterm", "XTerm", false, TerminalCase::window},
                                           TerminalCase{"urxvt_raw", "urxvt", "URxvt", true, TerminalCase::none},
                                           TerminalCase{"urxvt_job", "urxvt", "URxvt", false, TerminalCase::none},
                                           TerminalCase{"lxterminal_raw", "lxterminal", "Lxterminal", true,
                                                        TerminalCase::screen}),
                         [](const auto& info) { return std::string(info.param.name); });

// PRIMARY outlives the highlight: in xterm it is the selection only while xterm owns it. Another
// client's old selection, or our own answer after a Shift+Insert paste, is none.
TEST_F(FocusX11, InATerminalPrimaryIsTheSelectionOnlyWhileTheTerminalOwnsIt) {
    if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty())
        GTEST_SKIP() << "xterm is not installed";
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("received"));
    RealTerminal terminal(TerminalCase{"xterm_raw", "xterm", "XTerm", true, TerminalCase::window}, log);
    ASSERT_TRUE(terminal.inFront());

    QProcess stale; // another client holding an old selection
    stale.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-quiet")});
    ASSERT_TRUE(stale.waitForStarted());
    stale.write("old-password-1234");
    stale.closeWriteChannel();
    ASSERT_TRUE(testsupport::waitUntil(
        [] {
            return testsupport::runTask(Pasteboard::general().readSelectionText()) ==
                   QStringLiteral("old-password-1234");
        },
        10s));
    captureWithCopy();
    EXPECT_FALSE(focus->selectedText) << focus->selectedText.value_or(QString()).toStdString();
    EXPECT_FALSE(focus->busy);

    ASSERT_TRUE(terminal.selectFirstLine(TerminalCase::window));
    captureWithCopy();
    ASSERT_TRUE(focus->selectedText);
    EXPECT_EQ(focus->selectedText->trimmed(), QStringLiteral("make test"));

    EXPECT_TRUE(testsupport::runTask(focus->pasteAnswer(QStringLiteral("answer"))));
    EXPECT_TRUE(testsupport::waitUntil([&] { return readLog(log) == QByteArray("answer"); }, 5s));
    captureWithCopy();
    EXPECT_FALSE(focus->selectedText) << focus->selectedText.value_or(QString()).toStdString();
    stale.kill();
    stale.waitForFinished();
}

// A modifier the user holds (the voice key may be one) must not turn Ctrl+C into another shortcut.
TEST_F(FocusX11, HeldModifiersAreLetGoForTheKeystrokeAndPressedAgain) {
    Helper editor({QStringLiteral("--text"), QStringLiteral("held")});
    ASSERT_TRUE(editor.inFront());
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    XTestFakeKeyEvent(display, alt, True, CurrentTime);
    XSync(display, False);
    captureWithCopy();
    char keys[32];
    XQueryKeymap(display, keys);
    const bool altStillDown = keys[alt / 8] & (1 << (alt % 8));
    XTestFakeKeyEvent(display, alt, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    EXPECT_EQ(focus->selectedText, QStringLiteral("held"));
    EXPECT_TRUE(altStillDown);
}

// A real X client in front that prints the key events it receives (xev): each press as its keysym
// name and the modifier state the window saw with it.
class KeyLog {
public:
    struct Press {
        QString key;
        unsigned state = 0;
    };
    KeyLog() {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("xev"),
                        {QStringLiteral("-name"), QStringLiteral("Key log"), QStringLiteral("-event"),
                         QStringLiteral("keyboard"), QStringLiteral("-event"), QStringLiteral("focus")});
    }
    ~KeyLog() {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool focused() {
        return testsupport::waitUntil([&] { return read().contains(QLatin1String("FocusIn event")); }, 20s);
    }
    QList<Press> presses() {
        QList<Press> found;
        const QStringList events = read().split(QStringLiteral("\n\n"));
        static const QRegularExpression pattern(
            QStringLiteral("state 0x([0-9a-f]+), keycode \\d+ \\(keysym 0x[0-9a-f]+, ([^)]+)\\)"));
        for (const QString& event : events) {
            if (!event.trimmed().startsWith(QLatin1String("KeyPress event")))
                continue;
            const QRegularExpressionMatch match = pattern.match(event);
            if (match.hasMatch())
                found.append({match.captured(2), match.captured(1).toUInt(nullptr, 16)});
        }
        return found;
    }
    // The last press of `key` (shifted or not), once one has come.
    std::optional<Press> waitForPress(const QString& key) {
        std::optional<Press> last;
        testsupport::waitUntil(
            [&] {
                for (const Press& press : presses())
                    if (press.key.compare(key, Qt::CaseInsensitive) == 0)
                        last = press;
                return last.has_value();
            },
            10s);
        return last;
    }
    QString read() {
        m_output += QString::fromLocal8Bit(m_process.readAll());
        return m_output;
    }
    void forget() {
        read();
        m_output.clear();
    }

private:
    QProcess m_process;
    QString m_output;
};

bool xdotool(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The keys of `keysyms` that the X server has down.
QStringList downOf(Display* display, const QStringList& keysyms) {
    char keys[32];
    XQueryKeymap(display, keys);
    QStringList down;
    for (const QString& name : keysyms) {
        const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name.toLatin1().constData()));
        if (code != 0 && (keys[code / 8] & (1 << (code % 8))))
            down.append(name);
    }
    return down;
}

// Modifiers the user holds (the voice key or a shortcut's combination) never reach the window
// with the keystroke: it sees exactly Ctrl+C or Ctrl+V. They are down again afterwards, since the
// user still holds them, and once the user lets go nothing stays down.
TEST_F(FocusX11, TheWindowInFrontGetsTheKeystrokeWithoutTheModifiersTheUserHolds) {
    KeyLog log;
    ASSERT_TRUE(log.focused()) << log.read().toStdString();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    struct Case {
        QStringList held;
        KeySynth::Shortcut shortcut;
        const char* key;
    };
    using S = KeySynth::Shortcut;
    const Case cases[] = {
        {{}, S::copy, "c"},
        {{QStringLiteral("Shift_L")}, S::copy, "c"},
        {{QStringLiteral("Control_L"), QStringLiteral("Shift_L")}, S::copy, "c"},
        {{QStringLiteral("Alt_L")}, S::paste, "v"},
        {{QStringLiteral("Control_R"), QStringLiteral("Alt_L"), QStringLiteral("Shift_R")}, S::paste, "v"},
        {{QStringLiteral("Super_L"), QStringLiteral("Shift_L")}, S::copy, "c"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held.join(QLatin1Char('+')).toStdString() + " with " + c.key);
        log.forget();
        if (!c.held.isEmpty()) {
            ASSERT_TRUE(xdotool({QStringLiteral("keydown"), c.held.join(QLatin1Char('+'))}));
        }
        ASSERT_EQ(downOf(display, c.held), c.held);
        ASSERT_TRUE(KeySynth::shared().post(c.shortcut, std::nullopt));
        const std::optional<KeyLog::Press> press = log.waitForPress(QString::fromLatin1(c.key));
        ASSERT_TRUE(press.has_value()) << log.read().toStdString();
        EXPECT_EQ(press->state, unsigned(ControlMask)) << log.read().toStdString();
        EXPECT_EQ(downOf(display, c.held), c.held);
        if (!c.held.isEmpty()) {
            ASSERT_TRUE(xdotool({QStringLiteral("keyup"), c.held.join(QLatin1Char('+'))}));
        }
        // Nothing held: a key typed now comes alone.
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("a")}));
        const std::optional<KeyLog::Press> typed = log.waitForPress(QStringLiteral("a"));
        ASSERT_TRUE(typed.has_value()) << log.read().toStdString();
        EXPECT_EQ(typed->state, 0u) << log.read().toStdString();
        EXPECT_EQ(downOf(display, {QStringLiteral("Control_L"), QStringLiteral("Control_R"), QStringLiteral("Shift_L"),
                                   QStringLiteral("Shift_R"), QStringLiteral("Alt_L"), QStringLiteral("Super_L")}),
                  QStringList());
    }
    XCloseDisplay(display);
}

TEST_F(FocusX11, PastesTheAnswerIntoTheCapturedWindowAfterBringingItBack) {
    Helper target({QStringLiteral("--class"), QStringLiteral("Targetapp"), QStringLiteral("--text"), QString()});
    ASSERT_TRUE(target.inFront());
    focus->captureFrontmostWindow();
    Helper other(
        {QStringLiteral("--class"), QStringLiteral("Otherapp"), QStringLiteral("--text"), QStringLiteral("untouched")});
    ASSERT_TRUE(other.inFront());

    EXPECT_TRUE(testsupport::runTask(focus->pasteAnswer(QStringLiteral("**Hello** there"))));
    EXPECT_TRUE(testsupport::waitUntil([&] { return target.text() == QStringLiteral("Hello there"); }))
        << target.text().value_or(QStringLiteral("(nothing)")).toStdString();
    EXPECT_FALSE(other.text());
    EXPECT_EQ(Pasteboard::general().lastAnswerChangeCount, Pasteboard::general().changeCount());
    // A key typed after the paste reaches the window once it is done with the paste.
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("x")}));
    EXPECT_TRUE(testsupport::waitUntil([&] { return target.text() == QStringLiteral("Hello therex"); }))
        << target.text().value_or(QStringLiteral("(nothing)")).toStdString();
    EXPECT_EQ(Pasteboard::general().lastAnswerChangeCount, Pasteboard::general().changeCount());
    // A rich-text field takes the HTML; the plain text is the answer as written.
    EXPECT_EQ(Pasteboard::general().string(), QStringLiteral("**Hello** there"));
}

TEST_F(FocusX11, NothingIsPastedWhenTheCapturedWindowCannotComeBack) {
    auto target = std::make_unique<Helper>(QStringList{QStringLiteral("--class"), QStringLiteral("Goneapp")});
    ASSERT_TRUE(target->inFront());
    focus->captureFrontmostWindow();
    Helper other({QStringLiteral("--text"), QString()});
    ASSERT_TRUE(other.inFront());
    target.reset();

    EXPECT_FALSE(testsupport::runTask(focus->pasteAnswer(QStringLiteral("answer"))));
    // A key typed now comes after any paste keystroke: the window shows it alone.
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("z")}));
    EXPECT_TRUE(testsupport::waitUntil([&] { return other.text().has_value(); }));
    EXPECT_EQ(other.text(), QStringLiteral("z"));
    EXPECT_TRUE(console.lines().contains(
        QStringLiteral("⚠️ Focus: Goneapp did not come to the front; the answer was not pasted.")));
    EXPECT_EQ(Pasteboard::general().string(), QStringLiteral("answer"));
}

TEST_F(FocusX11, ProbesTheRealMenuBar) {
    {
        Helper editor({QStringLiteral("--copy-disabled")});
        ASSERT_TRUE(editor.inFront());
        struct Case {
            const char* title;
            bool enabled;
        };
        // Copy and Paste by their accelerators; other titles exactly; what is not found is unknown.
        const Case cases[] = {{"Copy", false}, {"Paste", true}, {"Paste Special", true},
                              {"paste", true}, {"Edit", true},  {"More", true},
                              {"Cut", true}};
        for (const auto& c : cases)
            EXPECT_EQ(testsupport::runTask(focus->isMenuItemEnabled(QString::fromUtf8(c.title))), c.enabled) << c.title;
    }
    Helper silent({QStringLiteral("--copy-disabled")}, false);
    ASSERT_TRUE(silent.inFront());
    EXPECT_TRUE(
        testsupport::runTask(focus->isMenuItemEnabled(QStringLiteral("Copy")))); // no accessibility tree: unknown
}

namespace {
// A program of Debian's, in its own process, with the window it shows in front.
class RealProgram {
public:
    RealProgram(const QString& program, const QStringList& args, const QMap<QString, QString>& env = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        for (auto it = env.cbegin(); it != env.cend(); ++it)
            environment.insert(it.key(), it.value());
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, args);
    }
    ~RealProgram() {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    bool inFront() {
        return testsupport::waitUntil(
            [&] {
                const auto front = FrontWindow::shared().frontmostApplication();
                return front && front->pid == m_process.processId();
            },
            60s); // a cold start of a GTK program on a busy machine: a lower bound
    }
    // The window can show before its application joins the accessibility bus.
    bool onTheAccessibilityBus() {
        QProcess check;
        check.start(QStringLiteral("/usr/bin/python3"),
                    {testsupport::sourcePath("tests/support/atspi_walk.py"), QString::number(m_process.processId()),
                     QStringLiteral("60"), QStringLiteral("--registered")});
        return check.waitForFinished(90000) && check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;
    }

private:
    QProcess m_process;
};
} // namespace

// A GTK editor in German: its Copy item ("Kopieren") is not titled "Copy", yet the capture copies
// the selection, as the voice key does: probe, copy keystroke when enabled, capture.
TEST_F(FocusX11, CapturesTheSelectionOfAGermanGtkEditor) {
    if (QStandardPaths::findExecutable(QStringLiteral("mousepad")).isEmpty())
        GTEST_SKIP() << "mousepad is not installed";
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("notiz.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Hallo Welt");
    file.close();
    RealProgram editor(
        QStringLiteral("mousepad"), {file.fileName()},
        {{QStringLiteral("LANGUAGE"), QStringLiteral("de")}, {QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
    ASSERT_TRUE(editor.inFront());
    // The window can show before the file is read into it: select all until the selection is
    // the file's text (GTK offers it as PRIMARY), as a user would look before pressing the key.
    const auto primary = [] {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"),
                    {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary")});
        xclip.waitForFinished(5000);
        return QString::fromUtf8(xclip.readAllStandardOutput());
    };
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+a")});
            return primary() == QStringLiteral("Hallo Welt");
        },
        60s));
    testsupport::runTask(focus->prepareClipboard(), 15s);
    focus->captureFrontmostWindow();
    ASSERT_TRUE(testsupport::runTask(focus->isMenuItemEnabled(QStringLiteral("Copy"))));
    ASSERT_TRUE(focus->postCopyKeystroke());
    testsupport::runTask(focus->captureSelection(), 15s);
    EXPECT_EQ(focus->selectedText, QStringLiteral("Hallo Welt"));
}

// An application whose accessible objects never stop signalling: each probe still reads its menu
// bar and comes back, however much the bus carries meanwhile.
TEST_F(FocusX11, AnApplicationThatNeverStopsSignallingDoesNotHoldTheProbe) {
    RealProgram busy(QStringLiteral("/usr/bin/python3"),
                     {testsupport::sourcePath("tests/e2e/SlowAccessibleEditor.py"), QStringLiteral("--text"),
                      QStringLiteral("words"), QStringLiteral("--items"), QStringLiteral("20"),
                      QStringLiteral("--busy-ms"), QStringLiteral("0"), QStringLiteral("--signal-ms"),
                      QStringLiteral("1")});
    ASSERT_TRUE(busy.inFront());
    const std::optional<FrontApplication> front = FrontWindow::shared().frontmostApplication();
    ASSERT_TRUE(front.has_value());
    const auto read = [&] { return testsupport::runTask(MenuProbe::shared().menuBar(*front), 20s); };
    // The window can show before its application joins the accessibility bus.
    ASSERT_TRUE(testsupport::waitUntil([&] { return read().has_value(); }, 60s));
    for (int probe = 0; probe < 5; ++probe) {
        const std::optional<MenuElement> bar = read();
        ASSERT_TRUE(bar.has_value()) << "probe " << probe;
        EXPECT_FALSE(bar->children.isEmpty()) << "probe " << probe;
    }
}

// An accessibility tree of 3,000 menu nodes whose application answers slowly: the probe gives up at
// its limit with "unknown" (enabled), and the event loop runs all the while it waits.
TEST_F(FocusX11, AHugeSlowMenuTreeNeitherBlocksTheCallerNorHoldsTheProbe) {
    RealProgram slow(QStringLiteral("/usr/bin/python3"),
                     {testsupport::sourcePath("tests/e2e/SlowAccessibleEditor.py"), QStringLiteral("--text"),
                      QStringLiteral("words"), QStringLiteral("--items"), QStringLiteral("3000")});
    ASSERT_TRUE(slow.inFront());
    // Before it has, the probe finds no tree and answers at once, and nothing here is waited for.
    ASSERT_TRUE(slow.onTheAccessibilityBus());
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_TRUE(testsupport::runTask(focus->isMenuItemEnabled(QStringLiteral("Copy")), 20s));
    const qint64 took = elapsed.elapsed();
    std::cout << "probe of the slow tree: " << took << " ms, " << ticks << " ticks meanwhile" << std::endl;
    // The probe waited at least a while on the slow application; the loop kept ticking throughout.
    EXPECT_GE(ticks, int(took / 10 / 4));
    EXPECT_GT(ticks, 0);
}

// A window manager's own window as the active one, as GNOME 48 reports while a Wayland window has
// the focus: no class, name or process, not among the managed clients. No X11 application is in
// front then, so under GNOME's Wayland session the window in front is unknown, and the copy takes
// the highlight without a keystroke (a Wayland terminal would take Ctrl+C as an interrupt).
TEST_F(FocusX11, AWindowManagersOwnActiveWindowIsNoApplication) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window internal = XCreateWindow(display, DefaultRootWindow(display), -100, -100, 1, 1, 0, CopyFromParent,
                                          InputOnly, CopyFromParent, CWOverrideRedirect, &attributes);
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    const auto setActive = [&](Window window) {
        const unsigned long value = window;
        XChangeProperty(display, DefaultRootWindow(display), active, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
        XSync(display, False);
    };
    Helper editor({QStringLiteral("--class"), QStringLiteral("Realapp"), QStringLiteral("--text"), QString()});
    ASSERT_TRUE(editor.inFront());
    ASSERT_TRUE(FrontWindow::shared().frontmostApplication().has_value()); // a client: an application
    setActive(internal);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const auto front = FrontWindow::shared().frontmostApplication();
        return !front || front->window == internal || front->pid == 0;
    }));
    EXPECT_FALSE(FrontWindow::shared().frontmostApplication().has_value());

    MutterFrontWindow gnome(FrontWindow::shared());
    const std::optional<FrontApplication> front = gnome.frontmostApplication();
    ASSERT_TRUE(front.has_value());
    EXPECT_TRUE(front->unknown());
    EXPECT_TRUE(gnome.isActive(*front));
    // Ctrl+C would be typed through the shell's remote desktop, which this desktop has not: a
    // keystroke would show as a failed call. The highlight is taken instead.
    Pasteboard::general().writeSelectionText(QStringLiteral("highlighted in the terminal"));
    MutterKeySynth synth(QDBusConnection::sessionBus(), &Pasteboard::general(), &gnome);
    bool ended = false;
    QObject::connect(&synth, &MutterKeySynth::keystrokeSent, [&] { ended = true; });
    QObject::connect(&synth, &MutterKeySynth::keystrokeFailed, [&](const QString&) { ended = true; });
    ASSERT_TRUE(synth.post(KeySynth::Shortcut::copy, std::nullopt));
    ASSERT_TRUE(testsupport::waitUntil([&] { return ended; }, 30s));
    EXPECT_FALSE(console.text().contains(QStringLiteral("Keystrokes through the GNOME remote desktop")))
        << console.text().toStdString();
    EXPECT_FALSE(synth.sessionRunning());
    setActive(None);
    XDestroyWindow(display, internal);
    XCloseDisplay(display);
}
