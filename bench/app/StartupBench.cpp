// Start-up of the whole Vantiro process beside the least Qt 6 tray program (StartupBareTray), in
// one invocation, as whole processes from exec. Run it by hand inside the test environment, on a
// Release build:
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTIRO_BUILD_BENCH=ON
//   cmake --build build-rel --target StartupBench
//   scripts/test-env build-rel/bench/app/StartupBench [--runs N] [--idle-seconds S]
// (prefix `taskset -c 0,1` for a two-core figure). It starts its own tray host (trayer) and times
// with X clients of its own: the tray icon's window appearing inside the host's panel, and a grab of
// the text-mode combination (Ctrl+Shift+T) that the X server first refuses because Vantiro holds it.
// Each Vantiro run is a user past the onboarding (the settings seeded), so the launch arms the
// hotkeys. "Cold" runs get a fresh home each (the first launch, which writes the support files);
// "warm" runs reuse one home that has been started before. The two programs alternate run by run,
// so both see the same machine.
//
// Per run: tray_ms (exec to the icon embedded), hotkeys_ms (exec to the grab refused), rss_mb and
// pss_mb (resident and proportional memory a few seconds after armed, before any viewer),
// web_engine (web-engine processes then) and wakeups_per_s (context switches of all its threads
// over 2 s of that idleness), and whether espeak-ng, a Qt Multimedia back end and poppler are
// mapped then (1) or not (0), and whether Vantiro's grab met the probe's (probe_collided; such a
// run's hotkeys_ms is left out as missed). Printed: minimum, median and maximum of each, and the ratio of the
// medians to the bare program's.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLimit = std::chrono::seconds(15);
constexpr auto kPoll = std::chrono::milliseconds(2);
constexpr auto kWakeupWindow = std::chrono::seconds(2);

bool g_grabRefused = false;
int onXError(Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess)
        g_grabRefused = true;
    return 0;
}

bool hasClass(Display* display, Window window, const char* name) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint))
        return false;
    const bool match = (hint.res_name && std::string(hint.res_name) == name) ||
                       (hint.res_class && std::string(hint.res_class) == name);
    XFree(hint.res_name);
    XFree(hint.res_class);
    return match;
}

// The first window of that WM_CLASS (instance or class) below `window`, `window` itself excluded
// when `below` is set.
std::optional<Window> findByClass(Display* display, Window window, const char* name, bool below = false) {
    if (!below && hasClass(display, window, name))
        return window;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::optional<Window> found;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i)
            found = findByClass(display, children[i], name);
        if (children)
            XFree(children);
    }
    return found;
}

// The default text-mode combination, Ctrl+Shift+T: the server refuses the grab while another
// client holds it.
bool textModeGrabRefused(Display* display) {
    const KeyCode t = XKeysymToKeycode(display, XK_t);
    g_grabRefused = false;
    XGrabKey(display, t, ControlMask | ShiftMask, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    const bool refused = g_grabRefused;
    if (!refused) {
        XUngrabKey(display, t, ControlMask | ShiftMask, DefaultRootWindow(display));
        XSync(display, False);
    }
    return refused;
}

long contextSwitches(qint64 pid) {
    long total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.contains("ctxt_switches:"))
                total += line.split(':').value(1).trimmed().toLong();
    }
    return total;
}

// A "Key:   123 kB" line of a /proc file, in megabytes; -1 when it is missing.
double megabytes(const QString& path, const QByteArray& key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

qint64 parentOf(const QString& pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
}

// Web-engine processes anywhere below the process (the engine's zygote forks its renderers).
int webEngineDescendants(qint64 pid) {
    int count = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        entry.toLongLong(&number);
        if (!number)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains("QtWebEngineProcess"))
            continue;
        for (qint64 up = parentOf(entry); up > 1; up = parentOf(QString::number(up)))
            if (up == pid) {
                ++count;
                break;
            }
    }
    return count;
}

bool pollUntil(const std::function<bool()>& done, Clock::duration limit) {
    const auto start = Clock::now();
    while (!done()) {
        if (Clock::now() - start > limit)
            return false;
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

class TrayHost {
public:
    explicit TrayHost(Display* display) {
        process.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"),
                                                 QStringLiteral("--widthtype"), QStringLiteral("request")});
        process.waitForStarted();
        pollUntil([&] { return (panel = findByClass(display, DefaultRootWindow(display), "panel")).has_value(); },
                  kLimit);
    }
    ~TrayHost() {
        process.kill();
        process.waitForFinished();
    }
    QProcess process;
    std::optional<Window> panel;
};

struct Program {
    const char* name;
    QString path;
    const char* trayClass;
    bool armsHotkeys;
};

struct Sample {
    double trayMs = -1;
    double hotkeysMs = -1;
    double rssMb = -1;
    double pssMb = -1;
    double webEngine = -1;
    double wakeupsPerSecond = -1;
    // 1 when the library is mapped while idle, 0 when not: what a request may never need.
    double espeak = -1;
    double mediaBackEnd = -1;
    double poppler = -1;
    double probeCollided = -1;
};

double mapped(qint64 pid, const char* needle) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    return maps.readAll().contains(needle) ? 1 : 0;
}

// A user past the onboarding with every permission: the launch arms the hotkeys.
void seedHome(const QString& home) {
    QDir().mkpath(home + QStringLiteral("/.config/Vantiro"));
    QFile settings(home + QStringLiteral("/.config/Vantiro/Vantiro.conf"));
    if (settings.open(QIODevice::WriteOnly))
        settings.write("[General]\nhasCompletedOnboarding=true\ngotAllPermissions=true\n");
}

Sample startOnce(Display* display, const TrayHost& host, const Program& program, const QString& home,
                 std::chrono::seconds idle) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    QProcess process;
    process.setProcessEnvironment(env);
    // Its output, to tell whether its grab met our probe's (below).
    const QString output = home + QStringLiteral("/startup-bench-output.txt");
    QFile::remove(output);
    process.setStandardOutputFile(output);
    process.setStandardErrorFile(output, QIODevice::Append);
    Sample sample;
    const auto started = Clock::now();
    process.start(program.path, {});
    if (!process.waitForStarted())
        return sample;
    const auto elapsedMs = [&started] {
        return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    };
    pollUntil(
        [&] {
            if (sample.trayMs < 0 && host.panel && findByClass(display, *host.panel, program.trayClass, true))
                sample.trayMs = elapsedMs();
            if (program.armsHotkeys && sample.hotkeysMs < 0 && textModeGrabRefused(display))
                sample.hotkeysMs = elapsedMs();
            return sample.trayMs >= 0 && (!program.armsHotkeys || sample.hotkeysMs >= 0);
        },
        kLimit);
    // Settled: what it holds and does while nobody uses it.
    std::this_thread::sleep_for(idle);
    const qint64 pid = process.processId();
    sample.rssMb = megabytes(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS");
    sample.pssMb = megabytes(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), "Pss");
    sample.webEngine = webEngineDescendants(pid);
    sample.espeak = mapped(pid, "libespeak-ng");
    sample.mediaBackEnd = mapped(pid, "mediaplugin.so");
    sample.poppler = mapped(pid, "libpoppler");
    const long before = contextSwitches(pid);
    std::this_thread::sleep_for(kWakeupWindow);
    sample.wakeupsPerSecond = double(contextSwitches(pid) - before) / double(kWakeupWindow.count());
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
    // Our probe holds the combination for a moment at every poll: a grab of Vantiro's that came
    // in that moment was refused and tried again 2 s later, which is the probe's doing, not
    // Vantiro's. Such a run counts as missed for hotkeys_ms.
    if (program.armsHotkeys) {
        QFile said(output);
        sample.probeCollided =
            said.open(QIODevice::ReadOnly) && said.readAll().contains("another application holds the key combination")
                ? 1
                : 0;
        if (sample.probeCollided > 0)
            sample.hotkeysMs = -1;
    }
    return sample;
}

struct Spread {
    double min = -1, median = -1, max = -1;
    int missing = 0;
};

Spread spread(const std::vector<Sample>& samples, double Sample::*field) {
    std::vector<double> values;
    Spread result;
    for (const Sample& s : samples)
        s.*field < 0 ? void(++result.missing) : values.push_back(s.*field);
    if (values.empty())
        return result;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    result.min = values.front();
    result.max = values.back();
    result.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return result;
}

std::string cell(const Spread& s) {
    if (s.median < 0)
        return "-";
    char text[96];
    std::snprintf(text, sizeof text, "%.1f / %.1f / %.1f", s.min, s.median, s.max);
    std::string out = text;
    if (s.missing)
        out += " (" + std::to_string(s.missing) + " missed)";
    return out;
}

void report(const char* mode, const std::vector<Sample>& bare, const std::vector<Sample>& vantiro) {
    struct Row {
        const char* name;
        double Sample::*field;
        bool ratio;
    };
    const Row rows[] = {{"tray_ms", &Sample::trayMs, true},
                        {"hotkeys_ms", &Sample::hotkeysMs, false},
                        {"rss_mb", &Sample::rssMb, true},
                        {"pss_mb", &Sample::pssMb, true},
                        {"web_engine", &Sample::webEngine, false},
                        {"wakeups_per_s", &Sample::wakeupsPerSecond, false},
                        {"espeak_mapped", &Sample::espeak, false},
                        {"media_mapped", &Sample::mediaBackEnd, false},
                        {"poppler_mapped", &Sample::poppler, false},
                        {"probe_collided", &Sample::probeCollided, false}};
    std::printf("\n%s runs: %zu each (min / median / max)\n", mode, vantiro.size());
    std::printf("%-14s %-30s %-30s %s\n", "measure", "bare tray program", "Vantiro", "ratio");
    for (const Row& row : rows) {
        const Spread b = spread(bare, row.field);
        const Spread v = spread(vantiro, row.field);
        char ratio[32] = "-";
        if (row.ratio && b.median > 0 && v.median >= 0)
            std::snprintf(ratio, sizeof ratio, "%.2fx", v.median / b.median);
        std::printf("%-14s %-30s %-30s %s\n", row.name, cell(b).c_str(), cell(v).c_str(), ratio);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int runs = 10;
    auto idle = std::chrono::seconds(5);
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--idle-seconds"))
            idle = std::chrono::seconds(std::max(0, args[i + 1].toInt()));
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "StartupBench: no X display: run it under scripts/test-env\n");
        return 1;
    }
    XSetErrorHandler(onXError);
    TrayHost host(display);
    if (!host.panel) {
        std::fprintf(stderr, "StartupBench: the tray host (trayer) did not show its panel\n");
        return 1;
    }
    const Program bare{"bare", QStringLiteral(BARE_TRAY_EXECUTABLE), "StartupBareTray", false};
    const Program vantiro{"Vantiro", QStringLiteral(VANTIRO_EXECUTABLE), "Vantiro", true};
    if (textModeGrabRefused(display)) {
        std::fprintf(stderr, "StartupBench: another client holds Ctrl+Shift+T already\n");
        return 1;
    }

    std::vector<Sample> bareCold, vantiroCold, bareWarm, vantiroWarm;
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir bareHome, home;
        seedHome(home.path());
        bareCold.push_back(startOnce(display, host, bare, bareHome.path(), idle));
        vantiroCold.push_back(startOnce(display, host, vantiro, home.path(), idle));
    }
    report("cold", bareCold, vantiroCold);

    QTemporaryDir warmHome;
    seedHome(warmHome.path());
    startOnce(display, host, vantiro, warmHome.path(), std::chrono::seconds(0)); // this home's first launch
    startOnce(display, host, bare, warmHome.path(), std::chrono::seconds(0));
    for (int i = 0; i < runs; ++i) {
        bareWarm.push_back(startOnce(display, host, bare, warmHome.path(), idle));
        vantiroWarm.push_back(startOnce(display, host, vantiro, warmHome.path(), idle));
    }
    report("warm", bareWarm, vantiroWarm);
    XCloseDisplay(display);
    return 0;
}
