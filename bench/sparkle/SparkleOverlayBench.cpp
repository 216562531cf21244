// The sparkle's cost as a whole process: the layer-shell overlay of the sway and Plasma sessions
// shown "listening" for a number of seconds on the compositor of WAYLAND_DISPLAY, beside a point
// on the output or far off it (where no frame is ever shown): the CPU time of this process and of
// the compositor meanwhile, from /proc. Run under a headless sway:
//   scripts/test-env --with=sway -- taskset -c 0-3 build/bench/sparkle/SparkleOverlayBench [seconds] [off]
#include <Sparvel/LayerShellOverlay.h>
#include <Sparvel/SparkleViewModel.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// User and system time of a process so far, in milliseconds.
double cpuMs(const QString& process = QStringLiteral("self")) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(process));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command's name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble(); // utime, stime
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char** argv) {
    // The overlay has a Wayland connection of its own: Qt's need not show anything.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const bool offScreen = argc > 2 && QByteArray(argv[2]) == "off";
    const QPoint at = offScreen ? QPoint(20000, 20000) : QPoint(400, 300);
    std::unique_ptr<Sparvel::LayerShellOverlay> overlay =
        Sparvel::LayerShellOverlay::create([at]() -> std::optional<QPoint> { return at; });
    if (!overlay) {
        std::fprintf(stderr, "no compositor with the layer shell on WAYLAND_DISPLAY\n");
        return 1;
    }
    // The compositor is the peer of a connection to it.
    wl_display* display = wl_display_connect(nullptr);
    ucred peer{};
    socklen_t length = sizeof peer;
    if (!display || getsockopt(wl_display_get_fd(display), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        std::fprintf(stderr, "the compositor's process is unknown\n");
        return 1;
    }
    const QString compositor = QString::number(peer.pid);
    const double before = cpuMs();
    const double compositorBefore = cpuMs(compositor);
    QElapsedTimer wall;
    wall.start();
    Sparvel::SparkleViewModel::shared().setCurrentState(Sparvel::SparkleViewModel::AnimationState::listening);
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    app.exec();
    const double used = cpuMs() - before;
    const double compositorUsed = cpuMs(compositor) - compositorBefore;
    const double elapsed = double(wall.elapsed());
    std::printf("listening %s for %.1f s: CPU %.0f ms (%.1f %% of one core), compositor %.0f ms (%.1f %%)\n",
                offScreen ? "off screen" : "on screen", elapsed / 1000, used, 100.0 * used / elapsed, compositorUsed,
                100.0 * compositorUsed / elapsed);
    wl_display_disconnect(display);
    Sparvel::SparkleViewModel::shared().setCurrentState(Sparvel::SparkleViewModel::AnimationState::inactive);
    return 0;
}
