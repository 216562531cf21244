// The accessible tree of this test process as a screen reader reads it: over AT-SPI, from another
// process (tests/support/atspi_walk.py with Debian's python3-pyatspi). The suite must run with
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 so that Qt joins the accessibility bus.
#pragma once

#include "RunTask.h"
#include "TestPaths.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <chrono>

namespace testsupport {

struct AccessibleNode {
    QString path;
    QString role;
    QString name;
    QString description;
    QStringList states;
    QString text;
    bool hasText = false;
    QString value; // the Value interface's current value, when it has one
    int children = 0;
    bool has(const char* state) const { return states.contains(QLatin1String(state)); }
    bool showing() const { return has("showing") && has("visible"); }
    bool focusable() const { return has("focusable"); }
};

// Runs the walker against a process (this one when `pid` is 0), spinning the event loop so that the
// answers come. Empty with `error` set when the walker fails.
inline QList<AccessibleNode> walkAccessibleTree(QString* error = nullptr,
                                                std::chrono::milliseconds limit = std::chrono::seconds(60),
                                                qint64 pid = 0) {
    QProcess walker;
    walker.setProgram(QStringLiteral("/usr/bin/python3"));
    walker.setArguments({testsupport::sourcePath("tests/support/atspi_walk.py"),
                         QString::number(pid ? pid : QCoreApplication::applicationPid())});
    walker.start();
    const bool done = waitUntil([&] { return walker.state() == QProcess::NotRunning; }, limit);
    QList<AccessibleNode> nodes;
    if (!done) {
        walker.kill();
        walker.waitForFinished();
        if (error)
            *error = QStringLiteral("the walker did not finish");
        return nodes;
    }
    const QByteArray out = walker.readAllStandardOutput();
    if (walker.exitStatus() != QProcess::NormalExit || walker.exitCode() != 0) {
        if (error)
            *error = QString::fromUtf8(walker.readAllStandardError());
        return nodes;
    }
    for (const QJsonValue& v : QJsonDocument::fromJson(out).array()) {
        const QJsonObject o = v.toObject();
        AccessibleNode n;
        n.path = o.value("path").toString();
        n.role = o.value("role").toString();
        n.name = o.value("name").toString();
        n.description = o.value("description").toString();
        for (const QJsonValue& s : o.value("states").toArray())
            n.states.append(s.toString());
        n.hasText = o.value("text").isString();
        n.text = o.value("text").toString();
        if (o.value("value").isDouble())
            n.value = QString::number(o.value("value").toDouble());
        n.children = o.value("children").toInt();
        nodes.append(n);
    }
    if (nodes.isEmpty() && error)
        *error = QStringLiteral("the walker read nothing: ") + QString::fromUtf8(walker.readAllStandardError());
    return nodes;
}

} // namespace testsupport
