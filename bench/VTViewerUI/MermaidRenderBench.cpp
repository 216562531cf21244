// The first diagram of a process, from the moment the answer arrives to the diagram drawn, each
// run a fresh process; and the renders after it in the same process. Run it inside the test
// environment, for example:
//   scripts/test-env build-rel/bin/VTViewerBench [--runs N] [--round-trip-ms M]
// It gets the engine as the program does: on X11 the diagram process beside it (../lib/vantiro),
// whose window the viewer embeds, elsewhere the plugin there.
// "cold": nothing is prepared before the answer arrives. "warmed": the engine is warmed when the
// request goes out (as the program does) and the answer arrives M ms later (a model round trip,
// 800 ms unless told). Printed: minimum, median and maximum of first_ms, and of warm_ms (the
// median of 10 renders after the first, in the same window); stall_ms, the GUI thread's longest
// stall (a 5 ms timer's lateness) from the request going out to the answer arriving; the resident
// memory with the viewer shown and once it has been closed and the idle time-out has passed (this
// process's own, and the diagram process's while shown, where the engine runs there); and, per step
// of the engine's start, its median cost and where it ran.
#include "VTViewerUI/MermaidBridge.h"
#include "VTViewerUI/MermaidRenderer.h"
#include "VTViewerUI/RemoteMermaidBridge.h"
#include "VTViewerUI/VTViewerWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// As the program: Chromium inside the engine frees some objects through a base type.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0:detect_leaks=0";
}
#endif

namespace {

bool spinUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

MermaidRenderer* shownRenderer() {
    QMainWindow* window = VTViewerWindow::currentWindow();
    return window ? window->findChild<MermaidRenderer*>() : nullptr;
}

const QString kFlowchart = QStringLiteral("flowchart TD\n  A[Ask] --> B{Think}\n  B -->|yes| C[Answer]\n  B -->|no| A");

double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A line of /proc/self/status in MB: "VmRSS", or its parts "RssAnon", "RssFile" and "RssShmem".
double residentMb(const QByteArray& field = "VmRSS", const QString& process = QStringLiteral("self")) {
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// The longest lateness of a 5 ms timer while it runs: how long the GUI thread was held at a time.
class StallProbe {
public:
    StallProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_sinceTick.restart() - 5); });
        m_sinceTick.start();
        m_timer.start();
    }
    // Counts the wait since the last tick too: a step still running when the probe is read.
    qint64 longest() const { return std::max(m_longest, m_sinceTick.elapsed() - 5); }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longest = 0;
};

// One process: the answer arrives, the viewer opens and draws; then ten more renders.
int child(bool warmed, int roundTripMs) {
    qint64 stallMs = -1;
    if (warmed) {
        StallProbe probe;
        QElapsedTimer roundTrip;
        roundTrip.start();
        MermaidEngine::warm(); // the request goes out
        spinUntil([&] { return roundTrip.elapsed() >= roundTripMs; }, roundTripMs + 1000);
        stallMs = probe.longest();
    }
    QElapsedTimer clock;
    clock.start(); // the answer arrives
    VTViewerWindow::launch(ViewerType::mermaid(kFlowchart));
    const bool drawn = spinUntil(
        [] { return shownRenderer() && shownRenderer()->renderStatus() != MermaidRenderer::RenderStatus::loading; });
    const double firstMs = double(clock.nsecsElapsed()) / 1e6;
    if (!drawn || shownRenderer()->renderStatus() != MermaidRenderer::RenderStatus::success) {
        std::fprintf(stderr, "the diagram did not render\n");
        return 1;
    }
    std::vector<double> warm;
    for (int n = 1; n <= 10; ++n) {
        bool done = false, ok = false;
        clock.restart();
        MermaidEngine::bridge()->renderDiagram(kFlowchart + QStringLiteral("\n  C --> D%1").arg(n),
                                               [&](const MermaidRenderResult& result) {
                                                   ok = result.kind == MermaidRenderResult::Kind::success;
                                                   done = true;
                                               });
        if (!spinUntil([&] { return done; }) || !ok) {
            std::fprintf(stderr, "a render failed\n");
            return 1;
        }
        warm.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    const double shownMb = residentMb();
    const auto* remote = dynamic_cast<RemoteMermaidBridge*>(MermaidEngine::bridge());
    const qint64 enginePid = remote ? remote->processId() : 0;
    const double engineMb = enginePid ? residentMb("VmRSS", QString::number(enginePid)) : 0;
    // The viewer closes; after the idle time-out the web view and its page go.
    VTViewerWindow::closeViewer();
    MermaidEngine::setIdleRelease(std::chrono::seconds(1));
    MermaidEngine::warm(); // arms the release in the cold runs too
    QElapsedTimer idle;
    idle.start();
    spinUntil([&] { return idle.elapsed() >= 4000; }, 5000);
    std::printf("first_ms=%.1f warm_ms=%.1f stall_ms=%lld shown_rss_mb=%.1f engine_rss_mb=%.1f released_rss_mb=%.1f "
                "engine_left=%d\n",
                firstMs, median(warm), static_cast<long long>(stallMs), shownMb, engineMb, residentMb(),
                enginePid && QFile::exists(QStringLiteral("/proc/%1").arg(enginePid)) ? 1 : 0);
    // What stays, on stderr for the one who looks: memory of its own, of mapped files (the engine's
    // libraries among them) and shared.
    std::fprintf(stderr, "released: anon %.1f MB, file %.1f MB, shmem %.1f MB\n", residentMb("RssAnon"),
                 residentMb("RssFile"), residentMb("RssShmem"));
    std::fflush(stdout);
    return 0;
}

void report(const char* mode, const std::vector<double>& first, const std::vector<double>& warm,
            const std::vector<double>& stall, const std::vector<double>& shown, const std::vector<double>& engine,
            const std::vector<double>& released, int engineLeft, const std::map<QString, std::vector<double>>& steps,
            int failed) {
    const auto spread = [](std::vector<double> v) {
        char text[80] = "-";
        if (!v.empty()) {
            std::sort(v.begin(), v.end());
            std::snprintf(text, sizeof text, "%.1f / %.1f / %.1f", v.front(), median(v), v.back());
        }
        return std::string(text);
    };
    std::printf("%-7s first_ms %-24s warm_ms %-20s stall_ms %-20s rss_mb shown %-20s diagram process %-20s "
                "released %-20s runs %zu, failed %d, diagram process left after release %d\n",
                mode, spread(first).c_str(), spread(warm).c_str(), spread(stall).c_str(), spread(shown).c_str(),
                spread(engine).c_str(), spread(released).c_str(), first.size(), failed, engineLeft);
    for (const auto& [step, ms] : steps)
        std::printf("        step %-48s ms %s\n", qPrintable(step), spread(ms).c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    // As the program does it: the engine's shared GL context is made when it is first needed.
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    int runs = 5, roundTripMs = 800;
    QString childMode;
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--round-trip-ms"))
            roundTripMs = std::max(0, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--child"))
            childMode = args[i + 1];
    }
    if (!childMode.isEmpty())
        return child(childMode == QLatin1String("warmed"), roundTripMs);

    std::printf("first diagram from the answer's arrival, whole processes (min / median / max), round trip %d ms\n",
                roundTripMs);
    for (const char* mode : {"cold", "warmed"}) {
        std::vector<double> first, warm, stall, shown, engine, released;
        std::map<QString, std::vector<double>> steps;
        int failed = 0, engineLeft = 0;
        for (int i = 0; i < runs; ++i) {
            QProcess process;
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // The engine then says what each step of its start cost and where it ran.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("VANTIRO_STALL_MONITOR"), QStringLiteral("1000000"));
            process.setProcessEnvironment(env);
            process.start(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--child"), QString::fromLatin1(mode), QStringLiteral("--round-trip-ms"),
                           QString::number(roundTripMs)});
            if (!process.waitForFinished(120000) || process.exitCode() != 0) {
                process.kill();
                process.waitForFinished();
                ++failed;
                continue;
            }
            const QString out = QString::fromUtf8(process.readAllStandardOutput());
            static const QRegularExpression step(QStringLiteral("⏱ diagram engine: (.+) (\\d+) ms (on .+)"));
            for (auto it = step.globalMatch(out); it.hasNext();) {
                const auto match = it.next();
                steps[match.captured(1) + QStringLiteral(", ") + match.captured(3)].push_back(
                    match.captured(2).toDouble());
            }
            for (const QString& word : out.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
                if (word.startsWith(QLatin1String("first_ms=")))
                    first.push_back(word.mid(9).toDouble());
                else if (word.startsWith(QLatin1String("warm_ms=")))
                    warm.push_back(word.mid(8).toDouble());
                else if (word.startsWith(QLatin1String("stall_ms=")) && word.mid(9).toDouble() >= 0)
                    stall.push_back(word.mid(9).toDouble());
                else if (word.startsWith(QLatin1String("shown_rss_mb=")))
                    shown.push_back(word.mid(13).toDouble());
                else if (word.startsWith(QLatin1String("released_rss_mb=")))
                    released.push_back(word.mid(16).toDouble());
                else if (word.startsWith(QLatin1String("engine_rss_mb=")) && word.mid(14).toDouble() > 0)
                    engine.push_back(word.mid(14).toDouble());
                else if (word == QLatin1String("engine_left=1"))
                    ++engineLeft;
            }
        }
        report(mode, first, warm, stall, shown, engine, released, engineLeft, steps, failed);
    }
    return 0;
}
