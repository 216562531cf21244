#pragma once

// A real program started by a test (the Vantiro executable, mostly) in an environment of its own,
// and the small X11 and process queries such tests poll.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThread>

#include "RunTask.h"

#include <chrono>

namespace testsupport {

// A program's standard output; it gets ten seconds to finish.
inline QString runProgram(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The session's environment with a fresh home: settings and data go under home. The launched
// program's leaks are not the test's to check.
inline QProcessEnvironment freshHomeEnvironment(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return env;
}

// A program running in the given environment with its output channels merged; killed if it is
// still running when the object goes.
class LaunchedProgram {
public:
    LaunchedProgram(const QString& program, const QProcessEnvironment& env) {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, {});
        process.waitForStarted();
    }
    ~LaunchedProgram() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    LaunchedProgram(const LaunchedProgram&) = delete;
    LaunchedProgram& operator=(const LaunchedProgram&) = delete;

    // Everything it printed so far.
    QString output() {
        process.waitForReadyRead(50);
        text += QString::fromUtf8(process.readAll());
        return text;
    }
    bool says(const QString& words, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        return waitUntil([&] { return output().contains(words); }, limit);
    }

    QProcess process;
    QString text;
};

// The id of Vantiro's dock: its visible window 1024 points wide.
inline QString dockWindowId() {
    const QStringList ids =
        runProgram(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                               QStringLiteral("--name"), QStringLiteral("^Vantiro$")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        if (runProgram(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id})
                .contains(QStringLiteral("Geometry: 1024x")))
            return id;
    }
    return {};
}

} // namespace testsupport
