// The newest note read into a capture, in the whole Vantiro process. Run it by hand inside the
// test environment, on a Release build:
//   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build-release --target
//   NoteCaptureBench && scripts/test-env build-release/bench/app/NoteCaptureBench
// A window of class "Notes" (an xterm that ignores the copy keystroke's ^C) is in front and the newest note holds
// 200,000 nested blocks with a script and a style inside (2.2 MB). Each run holds the voice key (Menu) until the note
// has been read and converted, then lets it go.
//
// Counters per run: conversion_ms (from the note file's close after reading until the converting
// thread goes idle; goal under 1000 ms), conversion_cpu_ms (that thread's CPU time), and
// longest_gui_stall_ms (the longest lateness of the GUI thread's 5 ms timer over the same time,
// from the program's own stall monitor at a 10 ms threshold, 0 when none; goal at most 100 ms).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLimit = std::chrono::seconds(60);
const QString kStall = QStringLiteral("⏱ GUI stall: ");

QByteArray deepNote() {
    QByteArray html = "<h1>Weekly plan</h1><p>Agenda: the budget</p>";
    html += QByteArray("<div>").repeated(200000);
    html += "<script>var leaked = 1;</script><style>.x { color: red }</style><p>The deepest line</p>";
    html += QByteArray("</div>").repeated(200000);
    return html;
}

QMap<qint64, qint64> cpuByThread(qint64 pid) {
    QMap<qint64, qint64> out;
    QDirIterator it(QStringLiteral("/proc/%1/task").arg(pid), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString task = it.next();
        QFile stat(task + QStringLiteral("/schedstat"));
        if (stat.open(QIODevice::ReadOnly))
            out.insert(QFileInfo(task).fileName().toLongLong(), stat.readAll().split(' ').value(0).toLongLong());
    }
    return out;
}

void xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
}

bool waitFor(const std::function<bool()>& done) {
    const auto start = Clock::now();
    while (!done()) {
        if (Clock::now() - start > kLimit)
            return false;
        QThread::msleep(2);
    }
    return true;
}

struct Session {
    QTemporaryDir home;
    QProcess front;
    QProcess vantiro;
    QString notePath;
    QString output;
    bool ready = false;

    Session() {
        QDir().mkpath(home.filePath(QStringLiteral(".config/Vantiro")));
        QFile settings(home.filePath(QStringLiteral(".config/Vantiro/Vantiro.conf")));
        settings.open(QIODevice::WriteOnly);
        settings.write("[General]\nhasCompletedOnboarding=true\ngotAllPermissions=true\nselectedAIProvider=openai\n");
        settings.close();
        notePath = home.filePath(QStringLiteral(".local/share/Vantiro/notes/VT Notes/Weekly plan.html"));
        QDir().mkpath(QFileInfo(notePath).path());
        QFile note(notePath);
        note.open(QIODevice::WriteOnly);
        note.write(deepNote());
        note.close();

        front.start(QStringLiteral("xterm"),
                    {QStringLiteral("-name"), QStringLiteral("notes"), QStringLiteral("-class"),
                     QStringLiteral("Notes"), QStringLiteral("-title"), QStringLiteral("Weekly plan"),
                     QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("trap '' INT; exec sleep 3600")});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        env.insert(QStringLiteral("VANTIRO_STALL_MONITOR"), QStringLiteral("10"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        vantiro.setProcessEnvironment(env);
        vantiro.setProcessChannelMode(QProcess::MergedChannels);
        vantiro.start(QStringLiteral(VANTIRO_EXECUTABLE), {});
        // Armed once the process has said so and the front window is up.
        ready = front.waitForStarted() && vantiro.waitForStarted() && waitFor([this] {
                    read();
                    return output.contains(QStringLiteral("⏱ GUI stall monitor")) && !frontWindow().isEmpty();
                });
        QThread::msleep(3000); // the hotkeys are armed shortly after launch
    }
    ~Session() {
        for (QProcess* p : {&vantiro, &front}) {
            p->kill();
            p->waitForFinished();
        }
    }
    void read() {
        vantiro.waitForReadyRead(0);
        output += QString::fromUtf8(vantiro.readAll());
    }
    QString frontWindow() {
        QProcess p;
        p.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--pid"), QString::number(front.processId())});
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0).trimmed();
    }
};

struct Run {
    double conversionMs = -1;
    double conversionCpuMs = 0;
    int longestStallMs = 0;
};

Run captureOnce(Session& session) {
    Run run;
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(watch, QFile::encodeName(session.notePath).constData(), IN_CLOSE_NOWRITE);
    const qint64 pid = session.vantiro.processId();
    session.read();
    const qsizetype from = session.output.size();
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), session.frontWindow()});
    xdotool({QStringLiteral("keydown"), QStringLiteral("Menu")});
    const bool noteRead = waitFor([watch] {
        alignas(inotify_event) char buffer[4096];
        return ::read(watch, buffer, sizeof buffer) > 0;
    });
    const auto readAt = Clock::now();
    const QMap<qint64, qint64> atRead = cpuByThread(pid);
    QMap<qint64, qint64> before = atRead, now = atRead;
    auto idleAt = readAt;
    // Idle: no thread but the main one took 2 ms of CPU in the last look.
    waitFor([&] {
        QThread::msleep(5);
        before = now;
        now = cpuByThread(pid);
        qint64 moved = 0;
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            if (it.key() != pid)
                moved = std::max(moved, it.value() - before.value(it.key()));
        if (moved >= 2'000'000)
            idleAt = Clock::now();
        return moved < 2'000'000;
    });
    xdotool({QStringLiteral("keyup"), QStringLiteral("Menu")});
    ::close(watch);
    if (!noteRead)
        return run;
    run.conversionMs = std::chrono::duration<double, std::milli>(idleAt - readAt).count();
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (it.key() != pid)
            run.conversionCpuMs = std::max(run.conversionCpuMs, (it.value() - atRead.value(it.key())) / 1e6);
    session.read();
    static const QRegularExpression stall(QStringLiteral("⏱ GUI stall: (\\d+) ms"));
    for (auto it = stall.globalMatch(session.output.mid(from)); it.hasNext();)
        run.longestStallMs = std::max(run.longestStallMs, it.next().captured(1).toInt());
    // The next press starts a new capture once this turn has ended.
    QThread::msleep(3000);
    return run;
}

void BM_NewestNoteCapture(benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("no X display: run it under scripts/test-env");
        return;
    }
    Session session;
    if (!session.ready) {
        state.SkipWithError("Vantiro or the front window did not start");
        return;
    }
    double conversion = 0, cpu = 0;
    int stall = 0, missed = 0;
    for (auto _ : state) {
        const Run run = captureOnce(session);
        state.SetIterationTime(run.conversionMs < 0 ? 60.0 : run.conversionMs / 1000.0);
        if (run.conversionMs < 0) {
            ++missed;
            continue;
        }
        conversion = std::max(conversion, run.conversionMs);
        cpu = std::max(cpu, run.conversionCpuMs);
        stall = std::max(stall, run.longestStallMs);
    }
    state.counters["conversion_ms_max"] = conversion;
    state.counters["conversion_cpu_ms_max"] = cpu;
    state.counters["longest_gui_stall_ms"] = stall;
    state.counters["runs_without_a_note_read"] = missed;
}

BENCHMARK(BM_NewestNoteCapture)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
