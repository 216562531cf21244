#include "focus/Focus.h"

#include "platform/FrontWindow.h"
#include "platform/Pasteboard.h"

#include "ConsoleCapture.h"
#include "RunTask.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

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

TEST_F(FocusX11, TerminalsGetShiftWithCopyAndPaste) {
    Helper terminal({QStringLiteral("--terminal"), QStringLiteral("--class"), QStringLiteral("XTerm"),
                     QStringLiteral("--text"), QStringLiteral("make test")});
    ASSERT_TRUE(terminal.inFront());
    captureWithCopy();
    EXPECT_EQ(focus->focusedAppName, QStringLiteral("XTerm"));
    EXPECT_EQ(focus->selectedText, QStringLiteral("make test"));
    EXPECT_TRUE(testsupport::runTask(focus->pasteAnswer(QStringLiteral("echo done"))));
    EXPECT_TRUE(testsupport::waitUntil([&] { return terminal.text() == QStringLiteral("echo done"); }));
    EXPECT_FALSE(terminal.saw("INTERRUPT"));
    EXPECT_FALSE(terminal.saw("LITERAL-NEXT"));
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
    EXPECT_EQ(lastAnswerChangeCount, Pasteboard::general().changeCount());
    testsupport::waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(lastAnswerChangeCount, Pasteboard::general().changeCount());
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
