// The capture and paste half under sway, against a real headless sway (tests/sway/sway-session):
// both selections through data control on connections of our own, keystrokes through a virtual
// keyboard into a Wayland-native GTK window, the window in front through sway's IPC, and the
// bindings the hotkeys ask sway for.
#include "DroppedPaste.h"
#include "TestPaths.h"
#include "WaylandGtkWindow.h"
#include "focus/Focus.h"
#include "linux/PortalScreenshot.h"
#include "linux/SwayDesktop.h"
#include "linux/SwayIpc.h"
#include "linux/WaylandVirtualKeyboard.h"
#include "linux/WlrPasteboard.h"
#include "linux/WlrSelections.h"

#include "platform/FrontWindow.h"
#include "platform/KeySynth.h"
#include "platform/Pasteboard.h"

#include "RunTask.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;
using Selection = WlrSelections::Selection;

namespace {

using testsupport::GtkWindow;
using testsupport::windowLimit;

// A suite that needs sway fails without it: the test command installs it and runs its session.
class SwaySession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariable("SWAYSOCK").isEmpty())
            << "no sway session: run the suite through scripts/test-env (its sway resource)";
        ASSERT_TRUE(SwayDesktop::running()) << "sway's IPC socket does not answer";
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
        // Headless sway has no keyboard on its seat, and without one no window gets keyboard
        // focus; a user's has one. Our virtual keyboard is made with the process's key synth.
        (void)KeySynth::shared();
    }
};

using SwayWayland = SwaySession;

TEST_F(SwayWayland, TwoConnectionsShareBothSelectionsAndOnlyTheOtherSideCountsAChange) {
    for (const Selection selection : {Selection::clipboard, Selection::primary}) {
        SCOPED_TRACE(selection == Selection::clipboard ? "CLIPBOARD" : "PRIMARY");
        // Declared before the connections, so they outlive them: a connection's thread may still
        // count a change until the connection is gone.
        std::atomic<int> writerSaw{0}, readerSaw{0};
        std::unique_ptr<WlrSelections> writer = WlrSelections::connect();
        std::unique_ptr<WlrSelections> reader = WlrSelections::connect();
        ASSERT_TRUE(writer && reader) << "no data control on this compositor";
        ASSERT_TRUE(writer->hasPrimary());
        writer->setChangeHandler([&](Selection s) { writerSaw += s == selection; });
        reader->setChangeHandler([&](Selection s) { readerSaw += s == selection; });

        const QByteArray bytes = QStringLiteral("Grüße — ✓ 東京 \r\n\t🎉").toUtf8();
        writer->write(selection, {{QStringLiteral("text/plain;charset=utf-8"), bytes},
                                  {QStringLiteral("text/html"), QByteArrayLiteral("<b>x</b>")}});
        ASSERT_TRUE(testsupport::waitUntil([&] { return readerSaw == 1; }, windowLimit));
        EXPECT_EQ(reader->types(selection),
                  (QStringList{QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/html")}));
        EXPECT_EQ(reader->read(selection, QStringLiteral("text/plain;charset=utf-8"), QDeadlineTimer(10s)), bytes);
        EXPECT_EQ(reader->read(selection, QStringLiteral("text/html"), QDeadlineTimer(10s)), "<b>x</b>");
        EXPECT_FALSE(reader->read(selection, QStringLiteral("image/png"), QDeadlineTimer(10s)).has_value());
        EXPECT_TRUE(writer->ours(selection));
        EXPECT_FALSE(reader->ours(selection));

        // The reader takes it over: the writer counts that, and never counted its own write.
        reader->write(selection, {{QStringLiteral("text/plain"), QByteArrayLiteral("second")}});
        ASSERT_TRUE(testsupport::waitUntil([&] { return writerSaw == 1; }, windowLimit));
        EXPECT_FALSE(writer->ours(selection));
        EXPECT_EQ(writer->read(selection, QStringLiteral("text/plain"), QDeadlineTimer(10s)), "second");
        // Cleared: nothing is held, and that is a change too.
        reader->write(selection, {});
        ASSERT_TRUE(testsupport::waitUntil([&] { return writerSaw == 2; }, windowLimit));
        EXPECT_TRUE(writer->types(selection).isEmpty());
        EXPECT_TRUE(reader->sync(QDeadlineTimer(10s)));
        EXPECT_EQ(readerSaw, 1);
    }
}

TEST_F(SwayWayland, TheProcessPartsAreSwaysOwn) {
    EXPECT_NE(dynamic_cast<WlrPasteboard*>(&Pasteboard::general()), nullptr);
    EXPECT_NE(dynamic_cast<SwayDesktop::KeySynth*>(&KeySynth::shared()), nullptr);
    EXPECT_NE(dynamic_cast<SwayDesktop::FrontWindow*>(&FrontWindow::shared()), nullptr);
}

TEST_F(SwayWayland, TheWindowInFrontIsNamedWithItsTitleAndProcess) {
    GtkWindow window(QStringLiteral("Editor in front"));
    ASSERT_TRUE(window.says(QStringLiteral("FOCUS"))) << window.errors().toStdString();
    const std::optional<FrontApplication> front = FrontWindow::shared().frontmostApplication();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->pid, window.process.processId());
    EXPECT_EQ(front->wmClass, QStringLiteral("gtkwaylandwindow"));
    EXPECT_EQ(front->windowTitle, QStringLiteral("Editor in front"));
    EXPECT_EQ(FrontWindow::shared().focusedWindowTitle(), QStringLiteral("Editor in front"));
    EXPECT_TRUE(FrontWindow::shared().isActive(*front));

    // A second window takes the focus; activation brings the first back.
    GtkWindow second(QStringLiteral("Second window"));
    ASSERT_TRUE(second.says(QStringLiteral("FOCUS"))) << second.errors().toStdString();
    EXPECT_FALSE(FrontWindow::shared().isActive(*front));
    EXPECT_TRUE(FrontWindow::shared().requestActivation(*front));
    EXPECT_TRUE(testsupport::waitUntil([&] { return FrontWindow::shared().isActive(*front); }, windowLimit));
    FrontApplication gone = *front;
    gone.window = 999999;
    EXPECT_FALSE(FrontWindow::shared().requestActivation(gone));
}

TEST_F(SwayWayland, FocusCapturesTheHighlightAndPastesTheAnswerBackIntoAWaylandWindow) {
    const QString highlighted = QStringLiteral("Der markierte Satz — ✓ 東京");
    GtkWindow window(QStringLiteral("Editor"), highlighted);
    ASSERT_TRUE(window.says(QStringLiteral("SELECTED"))) << window.errors().toStdString();
    // GTK's highlight is the PRIMARY selection, read without any keystroke (once the compositor has
    // passed it on).
    QString primary;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            return (primary = testsupport::runTask(Pasteboard::general().readSelectionText(), windowLimit)) ==
                   highlighted;
        },
        windowLimit))
        << primary.toStdString();

    Focus focus;
    testsupport::runTask(focus.prepareClipboard(), windowLimit);
    focus.captureFrontmostWindow();
    ASSERT_TRUE(focus.application.has_value());
    EXPECT_EQ(focus.focusedWindowTitle, QStringLiteral("Editor"));
    ASSERT_TRUE(focus.postCopyKeystroke());
    testsupport::runTask(focus.captureSelection(), windowLimit);
    EXPECT_EQ(focus.selectedText, highlighted);
    EXPECT_FALSE(window.text().has_value()); // the copy changed nothing in the window

    const QString answer = QStringLiteral("Antwort: Grüße aus Köln ½ — “quoted” & <b> 🎉\nzweite Zeile");
    EXPECT_TRUE(testsupport::runTask(focus.pasteAnswer(answer), windowLimit));
    // The paste replaces the highlight byte for byte, as a user's Ctrl+V does.
    EXPECT_TRUE(window.shows(answer)) << window.text().value_or(QStringLiteral("(nothing)")).toStdString();
}

// An editor that drops the paste keystroke never reads what we offer: its paste is not taken, and
// not reported as pasted, while the editor's is (the case above).
TEST_F(SwayWayland, APasteThatNoWindowReadsIsNotTaken) {
    testsupport::expectADroppedPasteIsNotTaken();
}

TEST_F(SwayWayland, AKeyOfTheVirtualKeyboardReachesTheFocusedWindowOnce) {
    GtkWindow window(QStringLiteral("Keys"), QString());
    ASSERT_TRUE(window.says(QStringLiteral("FOCUS"))) << window.errors().toStdString();
    std::unique_ptr<WaylandVirtualKeyboard> keyboard = WaylandVirtualKeyboard::connect();
    ASSERT_TRUE(keyboard);
    const int a = keyboard->keyCode(QStringLiteral("a"));
    ASSERT_GT(a, 0);
    EXPECT_EQ(keyboard->keyCode(QStringLiteral("no such key")), -1);
    ASSERT_TRUE(keyboard->send({{a, true}, {a, false}}));
    EXPECT_TRUE(window.shows(QStringLiteral("a")));
    EXPECT_EQ(window.lines().filter(QStringLiteral("KEY a")).size(), 1);
}

// The focused view in get_tree replies of the shapes sway gives: tiled in nested containers, floating,
// an Xwayland window (class and instance instead of an app id), a focused workspace with no view.
TEST(SwayTree, TheFocusedViewIsFoundWhereverItSits) {
    const auto tree = [](const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); };
    const std::optional<FrontApplication> tiled = SwayDesktop::focusedIn(tree(R"({"id":1,"nodes":[{"id":2,"nodes":[
        {"id":3,"focused":false,"app_id":"a","pid":10,"name":"A"},
        {"id":4,"nodes":[{"id":7,"focused":true,"app_id":"org.gnome.TextEditor","pid":42,"name":"Notes — Editor"}]}]}]})"));
    ASSERT_TRUE(tiled.has_value());
    EXPECT_EQ(tiled->window, 7u);
    EXPECT_EQ(tiled->pid, 42);
    EXPECT_EQ(tiled->wmClass, QStringLiteral("org.gnome.TextEditor"));
    EXPECT_EQ(tiled->windowTitle, QStringLiteral("Notes — Editor"));

    const std::optional<FrontApplication> floating = SwayDesktop::focusedIn(tree(R"({"id":1,"nodes":[{"id":2,
        "nodes":[],"floating_nodes":[{"id":9,"focused":true,"app_id":"foot","pid":5,"name":"sh"}]}]})"));
    ASSERT_TRUE(floating.has_value());
    EXPECT_EQ(floating->window, 9u);
    EXPECT_EQ(floating->localizedName, std::optional<QString>(QStringLiteral("foot")));

    const std::optional<FrontApplication> xwayland = SwayDesktop::focusedIn(tree(R"({"id":1,"nodes":[{"id":11,
        "focused":true,"app_id":null,"pid":6,"name":"xterm","window_properties":{"class":"XTerm","instance":"xterm"}}]})"));
    ASSERT_TRUE(xwayland.has_value());
    EXPECT_EQ(xwayland->wmClass, QStringLiteral("XTerm"));
    EXPECT_EQ(xwayland->wmInstance, QStringLiteral("xterm"));
    EXPECT_EQ(xwayland->localizedName, std::optional<QString>(QStringLiteral("XTerm")));

    // A focused workspace (no app id, no window) is no application.
    EXPECT_FALSE(
        SwayDesktop::focusedIn(tree(R"({"id":1,"nodes":[{"id":2,"type":"workspace","focused":true,"nodes":[]}]})"))
            .has_value());
    EXPECT_FALSE(SwayDesktop::focusedIn(QJsonObject{}).has_value());
}

// The screenshot portal's back end is chosen by the desktop's name: one installed for another
// desktop is never taken.
TEST(SwayPortal, TheScreenshotBackEndIsTheOneThatNamesThisDesktop) {
    QTemporaryDir data;
    ASSERT_TRUE(QDir().mkpath(data.filePath(QStringLiteral("xdg-desktop-portal/portals"))));
    const auto portal = [&](const char* file, const QByteArray& text) {
        QFile f(data.filePath(QStringLiteral("xdg-desktop-portal/portals/") + QLatin1String(file)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    portal("gnome.portal", "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.gnome\n"
                           "Interfaces=org.freedesktop.impl.portal.Screenshot;org.freedesktop.impl.portal.ScreenCast;\n"
                           "UseIn=gnome\n");
    portal("kde.portal",
           "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.kde\n"
           "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts;org.freedesktop.impl.portal.Screenshot;\n"
           "UseIn=KDE\n");
    portal("gtk.portal", "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.gtk\n"
                         "Interfaces=org.freedesktop.impl.portal.FileChooser;\nUseIn=gnome;sway\n");
    portal("wlr.portal", "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.wlr\n"
                         "Interfaces=org.freedesktop.impl.portal.Screenshot;org.freedesktop.impl.portal.ScreenCast;\n"
                         "UseIn=wlroots;sway;Wayfire;river;phosh;Hyprland;\n");
    const QStringList folders{data.path()};
    struct Case {
        QStringList desktops;
        QString backEnd;
    };
    const Case cases[] = {
        {{QStringLiteral("sway")}, QStringLiteral("org.freedesktop.impl.portal.desktop.wlr")},
        {{QStringLiteral("SWAY")}, QStringLiteral("org.freedesktop.impl.portal.desktop.wlr")},
        {{QStringLiteral("KDE")}, QStringLiteral("org.freedesktop.impl.portal.desktop.kde")},
        {{QStringLiteral("weston")}, QString()}, // none names it: the KDE and GNOME ones stay unused
        {{}, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PortalScreenshot::screenshotBackendFor(c.desktops, folders), c.backEnd)
            << c.desktops.join(QLatin1Char(':')).toStdString();
    EXPECT_EQ(PortalScreenshot::screenshotBackendFor({QStringLiteral("sway")}, {data.filePath("missing")}), QString());
}

} // namespace
