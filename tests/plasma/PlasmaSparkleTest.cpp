// The sparkle of the real executable under KWin on Wayland (tests/plasma/kwin-session): while it
// listens, a layer-shell surface beside the pointer that follows it, takes no keyboard focus and
// lets clicks through to the window under it, drawn as KWin shows it (Vantiro's own Wayland trace). The pointer is
// KWin's own, moved by fake input granted to this test by a desktop entry; the window under the sparkle is this test's
// own.
#include "ExecutableRun.h"
#include "SparkleTrace.h"
#include "TestPaths.h"

#include "linux/KWinFrontWindow.h"

#include "fake-input-client-protocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QRegularExpression>
#include <QStandardPaths>

#include <wayland-client.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

using namespace std::chrono_literals;
using testsupport::CannedReply;
using testsupport::toolCall;
using testsupport::waitUntil;

namespace {

const QString kKey = QStringLiteral("sk-plasma-sparkle-0123");
const QString kRecording = QStringLiteral(VANTIRO_POCKETSPHINX_DATADIR "/test/data/goforward.raw");
// Where the sparkle's top-left corner goes from the pointer, as on X11.
const QPoint kOffset(10, 15);
constexpr std::uint32_t kLeftButton = 0x110; // BTN_LEFT
constexpr std::chrono::seconds kLimit{60};   // a lower bound for a loaded machine, never a measurement
// Frames each state is watched for: seconds of animation at the output's rate.
constexpr int kFrames = 150;

// A line of WAYLAND_DEBUG's, written with interface@id: libwayland 1.23 prints interface#id instead.
QRegularExpression debugLine(QString pattern) {
    return QRegularExpression(pattern.replace(QLatin1Char('@'), QStringLiteral("[@#]")));
}

// KWin offers fake input only to a program whose desktop entry names it (by its executable's
// path): this test's own entry, as Vantiro's package installs one for Vantiro.
void grantFakeInputToThisProgram() {
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile entry(folder + QStringLiteral("/vantiro-plasma-sparkle-test.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Plasma sparkle test\nExec=" +
                QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().toUtf8() +
                "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n");
}

void fakeInputGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto** input = static_cast<org_kde_kwin_fake_input**>(data);
    // pointer_motion_absolute came with version 3.
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && !*input && version >= 3)
        *input = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 3));
}
void fakeInputGlobalRemoved(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener fakeInputListener{fakeInputGlobal, fakeInputGlobalRemoved};

// KWin's pointer, moved and clicked through fake input on a connection of the test's own.
class FakePointer {
public:
    static std::unique_ptr<FakePointer> connect() {
        std::unique_ptr<FakePointer> pointer(new FakePointer);
        pointer->display = wl_display_connect(nullptr);
        if (!pointer->display)
            return nullptr;
        pointer->registry = wl_display_get_registry(pointer->display);
        wl_registry_add_listener(pointer->registry, &fakeInputListener, &pointer->input);
        if (wl_display_roundtrip(pointer->display) < 0 || !pointer->input)
            return nullptr;
        org_kde_kwin_fake_input_authenticate(pointer->input, "Vantiro test", "moves the pointer");
        if (wl_display_roundtrip(pointer->display) < 0)
            return nullptr;
        return pointer;
    }
    ~FakePointer() {
        if (input)
            org_kde_kwin_fake_input_destroy(input);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }
    bool moveTo(QPoint at) {
        org_kde_kwin_fake_input_pointer_motion_absolute(input, wl_fixed_from_int(at.x()), wl_fixed_from_int(at.y()));
        return wl_display_roundtrip(display) >= 0;
    }
    bool click() {
        org_kde_kwin_fake_input_button(input, kLeftButton, WL_POINTER_BUTTON_STATE_PRESSED);
        org_kde_kwin_fake_input_button(input, kLeftButton, WL_POINTER_BUTTON_STATE_RELEASED);
        return wl_display_roundtrip(display) >= 0;
    }

private:
    FakePointer() = default;

    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    org_kde_kwin_fake_input* input = nullptr;
};

// A full-screen window of the test's own under the sparkle: it records where each click lands.
class Below : public QRasterWindow {
public:
    std::vector<QPoint> presses;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), QColor(30, 60, 200)); }
    void mousePressEvent(QMouseEvent* event) override { presses.push_back(event->position().toPoint()); }
};

class PlasmaSparkle : public testsupport::ExecutableRun {
protected:
    PlasmaSparkle() : ExecutableRun(testsupport::buildPath(VANTIRO_EXECUTABLE)) { pressBy = Press::Toggle; }

    void SetUp() override {
        // Needs KWin; the test command runs it. Never a silent pass without it.
        ASSERT_EQ(qEnvironmentVariable("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"))
            << "no KWin session: run the suite through scripts/test-env (its plasma resource)";
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
        grantFakeInputToThisProgram();
        ASSERT_TRUE(waitUntil([&] { return (pointer = FakePointer::connect()) != nullptr; }, kLimit))
            << "KWin offers no fake input to a program whose desktop entry names it";
        prepareRun(kRecording, QStringLiteral("plasma-sparkle"), kKey);
        if (HasFatalFailure() || IsSkipped())
            return;
        QProcessEnvironment env = programEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM")); // chosen by Vantiro itself, as for a user
        // Every Wayland request Vantiro sends, and every event it gets, is printed.
        env.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
        launch(env);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitUntil([this] { return said(QStringLiteral("no system tray is running")); }, kLimit))
            << output.right(4000).toStdString();
        warmUp();
    }

    // Vantiro's output from `from` on, once `pattern` matches in it: its match.
    QRegularExpressionMatch awaitDebug(qsizetype from, const QRegularExpression& pattern) {
        QRegularExpressionMatch match;
        waitUntil(
            [&] {
                said({});
                match = pattern.match(output, from);
                return match.hasMatch();
            },
            kLimit);
        return match;
    }

    void TearDown() override {
        gate->release(); // a held reply ends with the test
        ExecutableRun::TearDown();
    }

    // Replies to the turn's request only once the test releases `gate`.
    void holdReplies() {
        std::shared_ptr<testsupport::HeldReply> held = gate;
        server.setHandler([held](const testsupport::RecordedRequest&) {
            held->wait(2 * kLimit);
            return CannedReply{200, toolCall(QStringLiteral("speak"), {{"text", QStringLiteral("ok")}})};
        });
    }

    // The sparkle's frames in Vantiro's output from `from` on.
    testsupport::SparkleTrace traceFrom(qsizetype from, const QString& surface) {
        said({});
        return testsupport::readSparkleTrace(output.mid(from), surface);
    }

    // The pointer where KWin has it, as the script Vantiro loads reports it.
    std::optional<QPoint> kwinPointer() { return frontWindow.pointerPosition(); }

    std::unique_ptr<FakePointer> pointer;
    KWinFrontWindow frontWindow;
    std::shared_ptr<testsupport::HeldReply> gate = std::make_shared<testsupport::HeldReply>();
};

TEST_F(PlasmaSparkle, WhileListeningASurfaceFollowsThePointerAndLetsClicksThrough) {
    Below below;
    below.showFullScreen();
    ASSERT_TRUE(waitUntil([&] { return below.isExposed() && QGuiApplication::focusWindow() == &below; }, kLimit))
        << "the test's window never came up with the keyboard focus";
    // Where a point of the screen lands in the window: a first click tells.
    const QPoint reference(100, 100);
    ASSERT_TRUE(pointer->moveTo(reference));
    ASSERT_TRUE(waitUntil([&] { return kwinPointer() == reference; }, kLimit)) << "KWin's pointer did not move";
    ASSERT_TRUE(pointer->click());
    ASSERT_TRUE(waitUntil([&] { return below.presses.size() == 1; }, kLimit)) << "the window got no click";
    const QPoint screenToWindow = below.presses.front() - reference;

    const QPoint first(417, 263);
    ASSERT_TRUE(pointer->moveTo(first));
    ASSERT_TRUE(waitUntil([&] { return kwinPointer() == first; }, kLimit));
    server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("speak"), {{"text", QStringLiteral("ok")}})});
    said({});
    const qsizetype before = output.size();
    const qsizetype started = timesListening();
    toggle();
    ASSERT_FALSE(HasFatalFailure());
    awaitListening(started);
    ASSERT_FALSE(HasFatalFailure());

    // Made on Vantiro's own connection: an overlay-layer surface without keyboard focus, an empty
    // input region, placed at the pointer plus the offset, configured by KWin and given pixels.
    const QRegularExpressionMatch made =
        awaitDebug(before, debugLine(QStringLiteral("wl_surface@(\\d+)\\.attach\\(wl_buffer@\\d+, 0, 0\\)")));
    ASSERT_TRUE(made.hasMatch()) << "no sparkle surface got pixels\n" << output.mid(before, 6000).toStdString();
    const QString debug = output.mid(before);
    const QString surface = made.captured(1);
    // The surface is made once, maybe in an earlier turn.
    const QRegularExpressionMatch layer = testsupport::lastMatch(
        debugLine(QStringLiteral("get_layer_surface\\(new id zwlr_layer_surface_v1@(\\d+), wl_surface@%1, "
                                 "nil, 3, \"vantiro-sparkle\"\\)")
                      .arg(surface)),
        output.left(made.capturedStart()));
    ASSERT_TRUE(layer.hasMatch()) << "the surface is not an overlay-layer surface\n" << debug.left(6000).toStdString();
    const QString layerId = layer.captured(1);
    const QRegularExpressionMatch margin =
        debugLine(QStringLiteral("zwlr_layer_surface_v1@%1\\.set_margin\\((-?\\d+), 0, 0, (-?\\d+)\\)").arg(layerId))
            .match(debug);
    ASSERT_TRUE(margin.hasMatch()) << debug.left(6000).toStdString();
    EXPECT_EQ(QPoint(margin.captured(2).toInt(), margin.captured(1).toInt()), first + kOffset);
    EXPECT_TRUE(debugLine(QStringLiteral("zwlr_layer_surface_v1@%1\\.set_keyboard_interactivity\\(0\\)").arg(layerId))
                    .match(debug)
                    .hasMatch());
    EXPECT_TRUE(debugLine(QStringLiteral("zwlr_layer_surface_v1@%1\\.configure\\(\\d+, 20, 20\\)").arg(layerId))
                    .match(debug)
                    .hasMatch())
        << "KWin did not configure the surface at 20 x 20";
    EXPECT_TRUE(testsupport::hasEmptyInputRegion(output.left(layer.capturedStart()), surface))
        << "the input region is not empty";

    // A click on the sparkle's middle reaches the window under it, at that very point.
    const QPoint onSparkle = first + kOffset + QPoint(10, 10);
    ASSERT_TRUE(pointer->moveTo(onSparkle));
    ASSERT_TRUE(pointer->click());
    ASSERT_TRUE(waitUntil([&] { return below.presses.size() == 2; }, kLimit))
        << "the click on the sparkle did not reach the window under it";
    EXPECT_EQ(below.presses.back(), onSparkle + screenToWindow);

    // It follows the pointer.
    const QPoint second(731, 522);
    ASSERT_TRUE(pointer->moveTo(second));
    const QRegularExpressionMatch moved =
        awaitDebug(before, debugLine(QStringLiteral("zwlr_layer_surface_v1@%1\\.set_margin\\(%2, 0, 0, %3\\)")
                                         .arg(layerId)
                                         .arg(second.y() + kOffset.y())
                                         .arg(second.x() + kOffset.x())));
    EXPECT_TRUE(moved.hasMatch()) << "the sparkle did not follow the pointer\n"
                                  << output.mid(before).right(6000).toStdString();
    // While it listens it pulses: the surface is drawn again.
    const QRegularExpressionMatch redrawn = awaitDebug(
        made.capturedEnd(), debugLine(QStringLiteral("wl_surface@%1\\.attach\\(wl_buffer@\\d+, 0, 0\\)").arg(surface)));
    EXPECT_TRUE(redrawn.hasMatch()) << "the sparkle was drawn once only while listening";
    // The window under it kept the keyboard all along.
    EXPECT_EQ(QGuiApplication::focusWindow(), &below);

    // The turn ends: the surface is unmapped, shows "processing" while the request runs, and leaves
    // the screen once it is answered.
    const size_t sentBefore = server.requestCount();
    said({});
    const qsizetype stopped = output.size();
    holdReplies();
    playRecording();
    toggle();
    writer.join();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitUntil([&] { return server.requestCount() > sentBefore; }, kLimit)) << "the turn sent no request";
    EXPECT_TRUE(waitUntil(
        [&] {
            const testsupport::SparkleTrace turnEnd = traceFrom(stopped, surface);
            return turnEnd.unmaps > 0 && turnEnd.framesSinceUnmap > 0;
        },
        kLimit))
        << "the sparkle was not drawn while the request ran\n"
        << output.mid(stopped).right(8000).toStdString();
    said({});
    const qsizetype answered = output.size();
    gate->release();
    EXPECT_TRUE(waitUntil([&] { return traceFrom(answered, surface).unmaps > 0; }, kLimit))
        << "the sparkle stayed after the answer";
    expectNoSanitizerReport();
}

// Drawn as KWin shows it: each frame waits for the frame callback of the one before, into one of at
// most three buffers, each drawn into again only once KWin released it; listening and then
// processing are shown on one surface, and it leaves the screen with the answer.
TEST_F(PlasmaSparkle, FramesWaitForTheCompositorOnFewBuffersAndOneSurfaceServesTheWholeTurn) {
    const QPoint at(300, 200);
    ASSERT_TRUE(pointer->moveTo(at));
    ASSERT_TRUE(waitUntil([&] { return kwinPointer() == at; }, kLimit)) << "KWin's pointer did not move";
    holdReplies();
    said({});
    const qsizetype before = output.size();
    const qsizetype started = timesListening();
    toggle();
    ASSERT_FALSE(HasFatalFailure());
    awaitListening(started);
    ASSERT_FALSE(HasFatalFailure());
    QString surface;
    waitUntil([&] { return !(surface = testsupport::firstDrawnSurface((said({}), output.mid(before)))).isEmpty(); },
              kLimit);
    ASSERT_FALSE(surface.isEmpty()) << "no sparkle surface got pixels\n" << output.mid(before, 6000).toStdString();
    testsupport::SparkleTrace listening;
    waitUntil([&] { return (listening = traceFrom(before, surface)).bufferCommits >= kFrames; }, kLimit);

    // Heard: the request waits at the server while the sparkle shows "processing".
    const size_t sentBefore = server.requestCount();
    playRecording();
    toggle();
    writer.join();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() > sentBefore; }, kLimit)) << "the turn sent no request";
    said({});
    const qsizetype asked = output.size();
    testsupport::SparkleTrace processing;
    waitUntil([&] { return (processing = traceFrom(asked, surface)).bufferCommits >= kFrames; }, kLimit);
    const testsupport::SparkleTrace turn = traceFrom(before, surface);
    gate->release();
    EXPECT_TRUE(waitUntil([&] { return traceFrom(asked, surface).unmaps > 0; }, kLimit))
        << "the sparkle stayed after the answer";

    testsupport::expectPacedFramesOnOneSurface(listening, processing, turn, traceFrom(0, surface), kFrames, "KWin",
                                               output.mid(asked, 6000).toStdString());
    expectNoSanitizerReport();
}

} // namespace
