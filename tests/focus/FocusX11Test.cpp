#include "focus/Focus.h"

#include "platform/FrontWindow.h"
#include "platform/Pasteboard.h"

#include "ConsoleCapture.h"
#include "RunTask.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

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
        else
            env.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
        m_process.setProcessEnvironment(env);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_lines.append(m_process.readLine().trimmed());
        });
        m_process.start(QStringLiteral(FOCUS_HELPER_APP), args);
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

void xclipIn(const QByteArray& bytes) {
    QProcess p;
    p.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
    ASSERT_TRUE(p.waitForStarted());
    p.write(bytes);
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(5000));
    testsupport::waitUntil([] { return false; }, 200ms);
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
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs X11";
        focus = std::make_unique<Focus>();
    }

    // As the assistant does on the voice key: empty the pasteboard, note the front window, copy.
    void captureWithCopy() {
        focus->prepareClipboard();
        focus->captureFrontmostWindow();
        ASSERT_TRUE(focus->postCopyKeystroke());
        testsupport::runTask(focus->captureSelection(), 15s);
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
    focus->prepareClipboard();
    EXPECT_EQ(focus->lastClipboardText, QStringLiteral("what the user had copied before"));
    focus->captureFrontmostWindow();
    EXPECT_EQ(focus->focusedAppName, QStringLiteral("Notepadqt"));
    EXPECT_EQ(focus->focusedWindowTitle, QStringLiteral("Report.txt"));
    ASSERT_TRUE(focus->application);
    EXPECT_EQ(focus->application->pid, editor.pid());
    EXPECT_TRUE(focus->isMenuItemEnabled(QStringLiteral("Copy")));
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
// given (raw mode) or a shell job that logs the interrupts it traps. Both print "make test" first.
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
            c.raw ? QStringLiteral("printf 'make test\\n'; stty raw -echo; exec cat > \"$0\"")
                  : QStringLiteral(
                        "trap 'echo SIGINT >> \"$0\"' INT; printf 'make test\\n'; while :; do sleep 0.2; done");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        m_process.setProcessEnvironment(env);
        QStringList args{QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), script, log};
        m_process.start(QString::fromLatin1(c.program), args);
        m_wmClass = QString::fromLatin1(c.wmClass);
    }
    ~RealTerminal() {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    bool inFront() {
        return testsupport::waitUntil(
            [&] {
                const auto front = FrontWindow::shared().frontmostApplication();
                if (!front || front->wmClass != m_wmClass)
                    return false;
                m_window = front->window;
                return true;
            },
            15s);
    }
    // Selects the first line with a triple click, as a user would.
    void selectFirstLine(TerminalCase::Click click) {
        testsupport::waitUntil([] { return false; }, 500ms); // let the program print
        if (click == TerminalCase::window) {
            QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(m_window),
                               QStringLiteral("12"), QStringLiteral("8"), QStringLiteral("click"),
                               QStringLiteral("--repeat"), QStringLiteral("3"), QStringLiteral("--delay"),
                               QStringLiteral("60"), QStringLiteral("1")});
            testsupport::waitUntil([] { return false; }, 300ms);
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
        testsupport::waitUntil([] { return false; }, 300ms);
    }

private:
    QProcess m_process;
    QString m_wmClass;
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
    if (c.click != TerminalCase::none)
        terminal.selectFirstLine(c.click);

    captureWithCopy();
    if (c.click != TerminalCase::none) {
        ASSERT_TRUE(focus->selectedText);
        EXPECT_EQ(focus->selectedText->trimmed(), QStringLiteral("make test"));
    }
    EXPECT_TRUE(focus->isMenuItemEnabled(QStringLiteral("Paste")));

    const QString answer = QStringLiteral("Grüße ✓ done");
    EXPECT_TRUE(testsupport::runTask(focus->pasteAnswer(answer)));
    if (c.raw)
        EXPECT_TRUE(testsupport::waitUntil([&] { return readLog(log) == answer.toUtf8(); }, 5s))
            << readLog(log).toHex(' ').toStdString();
    else
        testsupport::waitUntil([] { return false; }, 700ms);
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
    testsupport::waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(Pasteboard::general().lastAnswerChangeCount, Pasteboard::general().changeCount());
    EXPECT_EQ(Pasteboard::general().string(), QStringLiteral("Hello there"));
}

TEST_F(FocusX11, NothingIsPastedWhenTheCapturedWindowCannotComeBack) {
    auto target = std::make_unique<Helper>(QStringList{QStringLiteral("--class"), QStringLiteral("Goneapp")});
    ASSERT_TRUE(target->inFront());
    focus->captureFrontmostWindow();
    Helper other({QStringLiteral("--text"), QString()});
    ASSERT_TRUE(other.inFront());
    target.reset();

    EXPECT_FALSE(testsupport::runTask(focus->pasteAnswer(QStringLiteral("answer"))));
    testsupport::waitUntil([] { return false; }, 500ms);
    EXPECT_FALSE(other.text());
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
        const Case cases[] = {{"Copy", false}, {"Paste", true}, {"Paste Special", true}, {"paste", false},
                              {"Edit", false}, {"More", true},  {"Cut", false}};
        for (const auto& c : cases)
            EXPECT_EQ(focus->isMenuItemEnabled(QString::fromUtf8(c.title)), c.enabled) << c.title;
    }
    Helper silent({QStringLiteral("--copy-disabled")}, false);
    ASSERT_TRUE(silent.inFront());
    EXPECT_TRUE(focus->isMenuItemEnabled(QStringLiteral("Copy"))); // no accessibility tree: unknown
}
