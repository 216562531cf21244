// glib uses the word "signals", which Qt defines as a macro: include it first.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "TestKeyring.h"

#include "RunTask.h"

#include <signal.h>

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
    return qEnvironmentVariable("VANTIRO_TEST_RESOURCES")
        .split(QLatin1Char(','), Qt::SkipEmptyParts)
        .contains(resource);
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

namespace {
constexpr const char* defaultAlias = "/org/freedesktop/secrets/aliases/default";
}

KeyringLock::KeyringLock() {
    m_service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
    if (m_service)
        m_locked = call("Lock", g_variant_new("(@ao)", g_variant_new_objv(&defaultAlias, 1)));
}

KeyringLock::~KeyringLock() {
    auto* service = static_cast<SecretService*>(m_service);
    if (m_locked) {
        SecretValue* password = secret_value_new("test-pass", -1, "text/plain");
        GVariant* encoded = secret_service_encode_dbus_secret(service, password);
        call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface.UnlockWithMasterPassword",
             g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", encoded));
        secret_value_unref(password);
    }
    if (service)
        g_object_unref(service);
}

FrozenKeyring::FrozenKeyring() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        ADD_FAILURE() << "no session bus: " << (error ? error->message : "");
        if (error)
            g_error_free(error);
        return;
    }
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        ADD_FAILURE() << "no Secret Service on the bus: " << (error ? error->message : "");
        if (error)
            g_error_free(error);
        return;
    }
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    if (pid > 1 && ::kill(pid_t(pid), SIGSTOP) == 0)
        m_pid = pid;
    else
        ADD_FAILURE() << "could not stop the Secret Service (pid " << pid << ")";
}

namespace {
QProcess* monitor(void* process) {
    return static_cast<QProcess*>(process);
}
// The marker: a call to the bus itself, which answers it.
const QString kMarker = QStringLiteral("member=Ping");
} // namespace

PromptWatch::PromptWatch() {
    auto* process = new QProcess;
    m_process = process;
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QStringLiteral("dbus-monitor"),
                   {QStringLiteral("--session"), QStringLiteral("type=method_call,member=Unlock"),
                    QStringLiteral("type=method_call,interface=org.freedesktop.Secret.Prompt"),
                    QStringLiteral("type=method_call,interface=org.freedesktop.DBus.Peer,member=Ping")});
    // The monitor gives up its own name once it is one; from then on it sees every call.
    m_ready = waitUntil(
        [&] {
            m_output += QString::fromUtf8(process->readAll());
            return m_output.contains(QLatin1String("member=NameLost"));
        },
        std::chrono::seconds(30));
    if (!m_ready)
        ADD_FAILURE() << "dbus-monitor did not start: " << m_output.toStdString();
}

PromptWatch::~PromptWatch() {
    monitor(m_process)->kill();
    monitor(m_process)->waitForFinished();
    delete monitor(m_process);
}

QStringList PromptWatch::waitCalls() {
    const int markersBefore = m_output.count(kMarker);
    QProcess::execute(QStringLiteral("gdbus"),
                      {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("-d"),
                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("-o"),
                       QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("-m"),
                       QStringLiteral("org.freedesktop.DBus.Peer.Ping")});
    const bool seen = waitUntil(
        [&] {
            m_output += QString::fromUtf8(monitor(m_process)->readAll());
            return m_output.count(kMarker) > markersBefore;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(seen) << "the monitor never saw its marker";
    QStringList calls;
    for (const QString& line : m_output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("method call")) && !line.contains(kMarker))
            calls.append(line);
    }
    return calls;
}

void FrozenKeyring::thaw() {
    if (m_pid > 0)
        ::kill(pid_t(m_pid), SIGCONT);
    m_pid = 0;
}

bool KeyringLock::call(const char* method, void* arguments) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_proxy_call_sync(G_DBUS_PROXY(m_service), method, static_cast<GVariant*>(arguments),
                                             G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

} // namespace testsupport
