#include "TestKeyring.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

namespace testsupport {

bool inPrivateTestSession() {
    return qEnvironmentVariableIsSet("VANTIRO_TEST_ENV_INNER");
}

bool suiteDeclares(const QString& resource) {
    if (!inPrivateTestSession())
        return false;
    return qEnvironmentVariable("VANTIRO_TEST_RESOURCES").split(QLatin1Char(','), Qt::SkipEmptyParts).contains(resource);
}

QString secretToolLookup(const QString& service, const QString& account) {
    QProcess p;
    p.start(QStringLiteral("secret-tool"), {"lookup", "service", service, "account", account});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

HomeScan scanHomeFor(const QByteArray& needle) {
    HomeScan scan;
    QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.size() > 64 * 1024 * 1024 || !f.open(QIODevice::ReadOnly))
            continue;
        ++scan.scanned;
        if (f.readAll().contains(needle))
            scan.containing.append(f.fileName());
    }
    return scan;
}

} // namespace testsupport
