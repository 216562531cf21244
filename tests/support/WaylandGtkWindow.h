#pragma once

// The GTK 3 window of tests/gnome/GtkWaylandWindow.py on Wayland, read line by line: "READY",
// "FOCUS", "SELECTED", "KEY <name> <modifiers>" and "TEXT <base64>" as it prints them.
#include "RunTask.h"
#include "TestPaths.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace testsupport {

// Time for a window of a loaded machine to come up and answer; a lower bound, never a measurement.
constexpr std::chrono::seconds windowLimit{60};

inline QProcessEnvironment waylandClient() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    env.remove(QStringLiteral("DISPLAY")); // Wayland-native, or nothing
    return env;
}

class GtkWindow {
public:
    enum class Paste { taken, ignored };
    // With `text`, that text is in the window and highlighted once the window has the focus. A
    // window that ignores pastes drops the paste keystroke before it reads anything.
    explicit GtkWindow(const QString& title, const QString& text = QString(), Paste paste = Paste::taken) {
        QProcessEnvironment env = waylandClient();
        if (paste == Paste::ignored)
            env.insert(QStringLiteral("GTK_WAYLAND_WINDOW_IGNORES_PASTE"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        QStringList args{sourcePath("tests/gnome/GtkWaylandWindow.py"), title};
        if (!text.isNull())
            args.append(text);
        process.start(QStringLiteral("/usr/bin/python3"), args);
        process.waitForStarted();
    }
    ~GtkWindow() {
        process.kill();
        process.waitForFinished();
    }
    GtkWindow(const GtkWindow&) = delete;
    GtkWindow& operator=(const GtkWindow&) = delete;

    bool says(const QString& marker) {
        return testsupport::waitUntil([&] { return lines().contains(marker); }, windowLimit);
    }
    // The text after the last change, or nothing before any change.
    std::optional<QString> text() {
        std::optional<QString> last;
        for (const QString& line : lines())
            if (line.startsWith(QLatin1String("TEXT ")))
                last = QString::fromUtf8(QByteArray::fromBase64(line.mid(5).toLatin1()));
        return last;
    }
    bool shows(const QString& wanted) {
        return testsupport::waitUntil([&] { return text() == wanted; }, windowLimit);
    }
    QStringList lines() {
        process.waitForReadyRead(20);
        m_output += QString::fromUtf8(process.readAllStandardOutput());
        return m_output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString errors() { return QString::fromUtf8(process.readAllStandardError()); }

    QProcess process;

private:
    QString m_output;
};

} // namespace testsupport
