#pragma once

// tests/gnome/X11ClipboardReader.py, read line by line: an X11 client reading the CLIPBOARD as a
// clipboard manager does, on each new owner, and again when told.
#include "RunTask.h"
#include "TestPaths.h"
#include "WaylandGtkWindow.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

class ClipboardReader {
public:
    ClipboardReader() {
        process.start(QStringLiteral("/usr/bin/python3"), {sourcePath("tests/gnome/X11ClipboardReader.py")});
        process.waitForStarted();
    }
    ~ClipboardReader() {
        process.kill();
        process.waitForFinished();
    }
    ClipboardReader(const ClipboardReader&) = delete;
    ClipboardReader& operator=(const ClipboardReader&) = delete;
    bool ready() {
        return waitUntil([&] { return lines().contains(QStringLiteral("READY")); }, windowLimit);
    }
    void readAgain() { process.write("read\n"); }
    // The texts read so far, in order.
    QStringList reads() {
        QStringList texts;
        for (const QString& line : lines())
            if (line.startsWith(QLatin1String("READ ")))
                texts.append(QString::fromUtf8(QByteArray::fromBase64(line.mid(5).toLatin1())));
        return texts;
    }

private:
    QStringList lines() {
        process.waitForReadyRead(20);
        m_output += QString::fromUtf8(process.readAllStandardOutput());
        return m_output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QProcess process;
    QString m_output;
};

} // namespace testsupport
