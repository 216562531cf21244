// The sparkle of the real executable under a headless sway (tests/sway/sway-session): a layer-shell
// surface beside the focused view's centre (sway tells no client where the pointer is; the pointer is
// put inside that view here), with an empty input region and no keyboard, on screen in screenshots
// taken through the compositor, and drawn as the compositor shows it, read from Vantiro's own
// Wayland trace (WAYLAND_DEBUG=client).
#include "SparkleTrace.h"
#include "SwayRun.h"
#include "TestPaths.h"
#include "WaylandGtkWindow.h"

#include "linux/SwayDesktop.h"
#include "linux/WaylandVirtualKeyboard.h"

#include <QImage>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using testsupport::CannedReply;
using testsupport::toolCall;
using testsupport::waitUntil;

namespace {

using testsupport::GtkWindow;

const QString kKey = QStringLiteral("sk-sway-sparkle-0123");
const QString kRecording = QStringLiteral(VANTIRO_POCKETSPHINX_DATADIR "/test/data/goforward.raw");
constexpr std::chrono::seconds kLimit{60}; // a lower bound for a loaded machine, never a measurement
// Frames each state is watched for: seconds of animation at the output's rate.
constexpr int kFrames = 150;

// A line of WAYLAND_DEBUG's, written with interface@id: libwayland 1.23 prints interface#id instead.
QRegularExpression debugLine(QString pattern) {
    return QRegularExpression(pattern.replace(QLatin1Char('@'), QStringLiteral("[@#]")));
}

class SwaySparkle : public testsupport::SwayRun {
protected:
    void SetUp() override {
        prepareSwayRun(kRecording, QStringLiteral("sway-sparkle"), kKey);
        if (HasFatalFailure() || IsSkipped())
            return;
        QProcessEnvironment env = programEnvironment();
        // Every Wayland request Vantiro sends, and every event it gets, is printed.
        env.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
        launchArmedOnWayland(env);
    }

    void TearDown() override {
        gate->release(); // a held reply ends with the test
        ExecutableRun::TearDown();
    }

    // The pointer inside the focused view, at its centre.
    std::optional<QPoint> pointerToFocusedView() {
        const std::optional<QPoint> centre = SwayDesktop::focusedViewCentre();
        if (centre)
            testsupport::runCommand(QStringLiteral("swaymsg"),
                                    {QStringLiteral("seat"), QStringLiteral("-"), QStringLiteral("cursor"),
                                     QStringLiteral("set"), QString::number(centre->x()),
                                     QString::number(centre->y())});
        return centre;
    }

    // The sparkle's frames in Vantiro's output from `from` on.
    testsupport::SparkleTrace traceFrom(qsizetype from, const QString& surface) {
        said({});
        return testsupport::readSparkleTrace(output.mid(from), surface);
    }

    std::shared_ptr<testsupport::HeldReply> gate = std::make_shared<testsupport::HeldReply>();
};

TEST_F(SwaySparkle, TheSparkleIsALayerSurfaceBesideTheFocusedViewThatTakesNoInput) {
    GtkWindow editor(QStringLiteral("Sparkle over this"), QStringLiteral("text"));
    ASSERT_TRUE(editor.says(QStringLiteral("SELECTED"))) << editor.errors().toStdString();
    const std::optional<QPoint> centre = pointerToFocusedView();
    ASSERT_TRUE(centre.has_value());
    server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("speak"), {{"text", QStringLiteral("ok")}})});
    const qsizetype before = output.size();
    // The sparkle's middle, and a point of the editor beside it.
    const QPoint middle = *centre + QPoint(10 + 10, 15 + 10);
    const QPoint beside = *centre + QPoint(-40, -40);
    QImage shot;
    bool pulsed = false;
    speak([&] {
        const QString file = work.filePath(QStringLiteral("shot.png"));
        const auto sparkleShows = [&] {
            testsupport::runCommand(QStringLiteral("grim"), {file});
            shot = QImage(file);
            return !shot.isNull() && shot.pixelColor(middle) != shot.pixelColor(beside);
        };
        if (!waitUntil(sparkleShows, 30s))
            return;
        // While it listens it pulses: its middle changes colour on screen.
        const QColor first = shot.pixelColor(middle);
        pulsed = waitUntil([&] { return sparkleShows() && shot.pixelColor(middle) != first; }, 30s);
    });
    ASSERT_FALSE(HasFatalFailure());
    said({});
    const QString debug = output.mid(before);
    // The surface drawn in this turn, placed beside the centre by Vantiro's own connection.
    const QString surface = testsupport::firstDrawnSurface(debug);
    ASSERT_FALSE(surface.isEmpty()) << "no sparkle surface got pixels\n" << debug.left(4000).toStdString();
    const QRegularExpressionMatch placed =
        debugLine(QStringLiteral("zwlr_layer_surface_v1@\\d+\\.set_margin\\((\\d+), 0, 0, (\\d+)\\)")).match(debug);
    ASSERT_TRUE(placed.hasMatch()) << "no layer surface was placed\n" << debug.left(4000).toStdString();
    EXPECT_EQ(QPoint(placed.captured(2).toInt(), placed.captured(1).toInt()), *centre + QPoint(10, 15));
    EXPECT_TRUE(debug.contains(QRegularExpression(QStringLiteral("set_keyboard_interactivity\\(0\\)"))));
    // The surface is made once, maybe in an earlier turn: an overlay-layer surface whose input
    // region, made for it and gone at once, has nothing added to it.
    const qsizetype firstFrame =
        before + debug.indexOf(debugLine(QStringLiteral("wl_surface@%1\\.attach\\(wl_buffer@").arg(surface)));
    const QRegularExpressionMatch made = testsupport::lastMatch(
        debugLine(QStringLiteral("get_layer_surface\\(new id zwlr_layer_surface_v1@\\d+, wl_surface@%1, nil, 3, "
                                 "\"vantiro-sparkle\"\\)")
                      .arg(surface)),
        output.left(firstFrame));
    ASSERT_TRUE(made.hasMatch()) << "the surface is not an overlay-layer surface";
    EXPECT_TRUE(testsupport::hasEmptyInputRegion(output.left(made.capturedStart()), surface))
        << "the input region is not empty";
    // On screen, beside the centre: its pixels differ from the window's around it.
    ASSERT_FALSE(shot.isNull()) << "grim took no screenshot";
    EXPECT_NE(shot.pixelColor(middle), shot.pixelColor(beside));
    EXPECT_TRUE(pulsed) << "the sparkle kept one colour while listening";
    // The editor kept the keyboard focus throughout.
    EXPECT_EQ(SwayDesktop::FrontWindow().focusedWindowTitle(), QStringLiteral("Sparkle over this"));
    expectNoSanitizerReport();
}

// Drawn as the compositor shows it: each frame waits for the frame callback of the one before, into
// one of at most three buffers, each drawn into again only once sway released it; listening and then
// processing are shown on one surface, and it leaves the screen with the answer.
TEST_F(SwaySparkle, FramesWaitForTheCompositorOnFewBuffersAndOneSurfaceServesTheWholeTurn) {
    GtkWindow editor(QStringLiteral("Under the sparkle"), QStringLiteral("text"));
    ASSERT_TRUE(editor.says(QStringLiteral("SELECTED"))) << editor.errors().toStdString();
    const std::optional<QPoint> centre = pointerToFocusedView();
    ASSERT_TRUE(centre.has_value());
    std::shared_ptr<testsupport::HeldReply> held = gate;
    server.setHandler([held](const testsupport::RecordedRequest&) {
        held->wait(2 * kLimit);
        return CannedReply{200, toolCall(QStringLiteral("speak"), {{"text", QStringLiteral("ok")}})};
    });
    said({});
    const qsizetype before = output.size();
    QString surface;
    testsupport::SparkleTrace listening;
    speak([&] {
        waitUntil([&] { return !(surface = testsupport::firstDrawnSurface((said({}), output.mid(before)))).isEmpty(); },
                  kLimit);
        if (surface.isEmpty())
            return;
        waitUntil([&] { return (listening = traceFrom(before, surface)).bufferCommits >= kFrames; }, kLimit);
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(surface.isEmpty()) << "no sparkle surface got pixels\n" << output.mid(before, 6000).toStdString();
    // Heard: the request waits at the server while the sparkle shows "processing".
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() > base; }, kLimit)) << "the turn sent no request";
    said({});
    const qsizetype asked = output.size();
    testsupport::SparkleTrace processing;
    waitUntil([&] { return (processing = traceFrom(asked, surface)).bufferCommits >= kFrames; }, kLimit);
    const testsupport::SparkleTrace turn = traceFrom(before, surface);
    gate->release();
    // Answered: the sparkle leaves the screen (its surface is unmapped).
    EXPECT_TRUE(waitUntil([&] { return traceFrom(asked, surface).unmaps > 0; }, kLimit))
        << "the sparkle stayed after the answer";

    testsupport::expectPacedFramesOnOneSurface(listening, processing, turn, traceFrom(0, surface), kFrames, "sway",
                                               output.mid(asked, 6000).toStdString());
    expectNoSanitizerReport();
}

} // namespace
