// Start-up of the whole Vantiro process, from exec to a usable assistant. Run it by hand inside
// the test environment, on a Release build:
//   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build-release --target
//   StartupBench scripts/test-env build-release/bench/app/StartupBench
// It starts its own tray host (trayer). "Cold" runs get a fresh home each time (the first launch,
// which also writes the support files); "warm" runs reuse one home that has been started before.
//
// Counters per run: tray_ms (exec to the tray icon embedded in the tray host; goal under 250 ms),
// hotkeys_ms (exec until another client's grab of the text-mode combination is refused; goal
// under 1.0 s + 250 ms), rss_mb (resident memory once idle, before any viewer window; goal under
// 80 MB), web_engine_processes (goal 0 before the first diagram) and wakeups_per_s (context
// switches of all its threads over 2 s of idleness; goal close to 0).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLimit = std::chrono::seconds(10);
constexpr auto kPoll = std::chrono::milliseconds(2);

bool g_grabRefused = false;
int onXError(Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess)
        g_grabRefused = true;
    return 0;
}

// Whether a window of that WM_CLASS instance sits anywhere below `window`.
bool containsClass(Display* display, Window window, const char* instance, int depth = 0) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint)) {
        const bool match = hint.res_name && std::string(hint.res_name) == instance;
        XFree(hint.res_name);
        XFree(hint.res_class);
        if (match && depth > 0)
            return true;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i)
        found = containsClass(display, children[i], instance, depth + 1);
    if (children)
        XFree(children);
    return found;
}

std::optional<Window> findByClass(Display* display, Window window, const char* instance) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint)) {
        const bool match = hint.res_name && std::string(hint.res_name) == instance;
        XFree(hint.res_name);
        XFree(hint.res_class);
        if (match)
            return window;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::optional<Window> found;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i)
            found = findByClass(display, children[i], instance);
        if (children)
            XFree(children);
    }
    return found;
}

// The default text-mode combination, Ctrl+Shift+T, with the Lock variants a grab must cover.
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

double residentMegabytes(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

int webEngineChildren(qint64 pid) {
    int count = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QByteArray afterName = text.mid(text.lastIndexOf(')') + 2);
        if (afterName.split(' ').value(1).toLongLong() == pid && text.contains("QtWebEngine"))
            ++count;
    }
    return count;
}

class TrayHost {
public:
    TrayHost() {
        process.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"),
                                                 QStringLiteral("--widthtype"), QStringLiteral("request")});
        process.waitForStarted();
        QThread::msleep(500);
    }
    ~TrayHost() {
        process.kill();
        process.waitForFinished();
    }
    QProcess process;
};

struct Run {
    double trayMs = -1;
    double hotkeysMs = -1;
    double rssMb = 0;
    int webEngine = 0;
    double wakeupsPerSecond = 0;
    long switchesBeforeIdle = 0;
};

Run startOnce(Display* display, const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    QProcess vantiro;
    vantiro.setProcessEnvironment(env);
    vantiro.setStandardOutputFile(QProcess::nullDevice());
    vantiro.setStandardErrorFile(QProcess::nullDevice());
    Run run;
    const auto started = Clock::now();
    vantiro.start(QStringLiteral(VANTIRO_EXECUTABLE), {});
    vantiro.waitForStarted();
    const auto elapsedMs = [&started] {
        return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    };
    const std::optional<Window> panel = findByClass(display, DefaultRootWindow(display), "panel");
    while ((run.trayMs < 0 || run.hotkeysMs < 0) && Clock::now() - started < kLimit) {
        if (run.trayMs < 0 && panel && containsClass(display, *panel, "Vantiro"))
            run.trayMs = elapsedMs();
        if (run.hotkeysMs < 0 && textModeGrabRefused(display))
            run.hotkeysMs = elapsedMs();
        std::this_thread::sleep_for(kPoll);
    }
    // Settled: what it holds and does while nobody uses it.
    QThread::msleep(1500);
    run.rssMb = residentMegabytes(vantiro.processId());
    run.webEngine = webEngineChildren(vantiro.processId());
    const long before = contextSwitches(vantiro.processId());
    run.switchesBeforeIdle = before;
    QThread::msleep(2000);
    run.wakeupsPerSecond = (contextSwitches(vantiro.processId()) - before) / 2.0;
    vantiro.terminate();
    if (!vantiro.waitForFinished(5000)) {
        vantiro.kill();
        vantiro.waitForFinished();
    }
    return run;
}

void report(benchmark::State& state, const std::vector<Run>& runs) {
    double tray = 0, hotkeys = 0, rss = 0, wakeups = 0, switches = 0;
    int web = 0, missedTray = 0, missedHotkeys = 0;
    for (const Run& r : runs) {
        r.trayMs < 0 ? ++missedTray : (tray += r.trayMs, 0);
        r.hotkeysMs < 0 ? ++missedHotkeys : (hotkeys += r.hotkeysMs, 0);
        rss = std::max(rss, r.rssMb);
        wakeups += r.wakeupsPerSecond;
        switches += r.switchesBeforeIdle;
        web = std::max(web, r.webEngine);
    }
    const auto n = double(runs.size());
    state.counters["tray_ms"] = missedTray == int(n) ? -1 : tray / (n - missedTray);
    state.counters["hotkeys_ms"] = missedHotkeys == int(n) ? -1 : hotkeys / (n - missedHotkeys);
    state.counters["rss_mb_max"] = rss;
    state.counters["web_engine_processes"] = web;
    state.counters["wakeups_per_s"] = wakeups / n;
    state.counters["switches_during_start"] = switches / n; // shows the count is read at all
    state.counters["runs_without_tray"] = missedTray;
    state.counters["runs_without_hotkeys"] = missedHotkeys;
}

Display* display() {
    static Display* d = [] {
        Display* opened = XOpenDisplay(nullptr);
        if (opened)
            XSetErrorHandler(onXError);
        return opened;
    }();
    return d;
}

void BM_StartCold(benchmark::State& state) {
    if (!display()) {
        state.SkipWithError("no X display: run it under scripts/test-env");
        return;
    }
    TrayHost tray;
    std::vector<Run> runs;
    for (auto _ : state) {
        QTemporaryDir home;
        const Run run = startOnce(display(), home.path());
        state.SetIterationTime(run.trayMs < 0 ? kLimit.count() : run.trayMs / 1000.0);
        runs.push_back(run);
    }
    report(state, runs);
}

void BM_StartWarm(benchmark::State& state) {
    if (!display()) {
        state.SkipWithError("no X display: run it under scripts/test-env");
        return;
    }
    TrayHost tray;
    QTemporaryDir home;
    startOnce(display(), home.path()); // the first launch of this home
    std::vector<Run> runs;
    for (auto _ : state) {
        const Run run = startOnce(display(), home.path());
        state.SetIterationTime(run.trayMs < 0 ? kLimit.count() : run.trayMs / 1000.0);
        runs.push_back(run);
    }
    report(state, runs);
}

BENCHMARK(BM_StartCold)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartWarm)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
