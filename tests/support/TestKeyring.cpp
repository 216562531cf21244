#include "TestKeyring.h"

#include <QProcess>

namespace testsupport {

bool inPrivateTestSession() { return qEnvironmentVariableIsSet("VANTIRO_TEST_ENV_INNER"); }

QString secretToolLookup(const QString& service, const QString& account) {
    QProcess p;
    p.start(QStringLiteral("secret-tool"), {"lookup", "service", service, "account", account});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace testsupport
