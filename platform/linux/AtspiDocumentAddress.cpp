#include "linux/AtspiDocumentAddress.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QMap>
#include <QStringList>

#include <algorithm>
#include <deque>

#include <atspi/atspi-constants.h>

namespace {

constexpr int callTimeoutMs = 500;
// The walk used where an application offers no collection search: a frame's documents sit a few
// levels down, below toolbars of a few hundred objects at most.
constexpr int maxWalkNodes = 800;
constexpr int maxWalkDepth = 14;

const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString registry = QStringLiteral("org.a11y.atspi.Registry");
const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString collectionInterface = QStringLiteral("org.a11y.atspi.Collection");
const QString documentInterface = QStringLiteral("org.a11y.atspi.Document");
// Where the document's address is published: web browsers name it "DocURL", some "URI".
const QStringList addressAttributes{QStringLiteral("DocURL"), QStringLiteral("URI")};
const QList<int> documentRoles{ATSPI_ROLE_DOCUMENT_WEB,          ATSPI_ROLE_DOCUMENT_FRAME,
                               ATSPI_ROLE_DOCUMENT_TEXT,         ATSPI_ROLE_DOCUMENT_SPREADSHEET,
                               ATSPI_ROLE_DOCUMENT_PRESENTATION, ATSPI_ROLE_DOCUMENT_EMAIL};

struct Object {
    QString service;
    QString path;
};

class Bus {
public:
    Bus(QDBusConnection connection, QDeadlineTimer deadline) : m_bus(std::move(connection)), m_deadline(deadline) {}

    std::optional<QDBusMessage> call(const QString& service, const QString& path, const QString& interface,
                                     const QString& method, const QVariantList& args = {}) const {
        const qint64 left = m_deadline.remainingTime();
        if (left == 0)
            return std::nullopt;
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(args);
        const int timeout = int(left < 0 ? callTimeoutMs : std::min<qint64>(left, callTimeoutMs));
        QDBusMessage reply = m_bus.call(message, QDBus::Block, timeout);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        return reply;
    }

    QList<Object> objects(const QDBusMessage& reply) const {
        QList<Object> out;
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        if (list.currentSignature() != QLatin1String("a(so)"))
            return out;
        list.beginArray();
        while (!list.atEnd()) {
            Object o;
            QDBusObjectPath path;
            list.beginStructure();
            list >> o.service >> path;
            list.endStructure();
            o.path = path.path();
            out.append(o);
        }
        list.endArray();
        return out;
    }

    QList<Object> children(const Object& o) const {
        const auto reply = call(o.service, o.path, accessibleInterface, QStringLiteral("GetChildren"));
        return reply ? objects(*reply) : QList<Object>{};
    }

    std::optional<uint> role(const Object& o) const {
        const auto reply = call(o.service, o.path, accessibleInterface, QStringLiteral("GetRole"));
        if (!reply)
            return std::nullopt;
        return reply->arguments().first().toUInt();
    }

    bool hasState(const Object& o, int state) const {
        const auto reply = call(o.service, o.path, accessibleInterface, QStringLiteral("GetState"));
        if (!reply)
            return false;
        const QList<uint> bits = qdbus_cast<QList<uint>>(reply->arguments().first());
        const int word = state / 32;
        return word < bits.size() && (bits[word] & (1u << (state % 32)));
    }

    QString name(const Object& o) const {
        const auto reply = call(o.service, o.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                QStringLiteral("Get"), {accessibleInterface, QStringLiteral("Name")});
        return reply ? qdbus_cast<QDBusVariant>(reply->arguments().first()).variant().toString() : QString();
    }

    std::optional<qint64> processOf(const QString& service) const {
        const auto reply =
            call(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"), {service});
        if (!reply)
            return std::nullopt;
        return qint64(reply->arguments().first().toUInt());
    }

    QString address(const Object& document) const {
        const auto reply = call(document.service, document.path, documentInterface, QStringLiteral("GetAttributes"));
        if (!reply)
            return {};
        const auto attributes = qdbus_cast<QMap<QString, QString>>(reply->arguments().first());
        for (const QString& key : addressAttributes) {
            const QString value = attributes.value(key).trimmed();
            if (!value.isEmpty())
                return value;
        }
        return {};
    }

    // The showing documents below the frame, outermost first; none when the application offers
    // no collection search.
    std::optional<QList<Object>> matchingDocuments(const Object& frame) const {
        QList<int> roles(4, 0);
        for (int r : documentRoles)
            roles[r / 32] |= int(1u << (r % 32));
        QList<int> states(2, 0);
        states[ATSPI_STATE_SHOWING / 32] |= int(1u << (ATSPI_STATE_SHOWING % 32));
        QDBusArgument rule;
        rule.beginStructure();
        rule << states << int(ATSPI_Collection_MATCH_ALL) << QMap<QString, QString>() << int(ATSPI_Collection_MATCH_ALL)
             << roles << int(ATSPI_Collection_MATCH_ANY) << QStringList() << int(ATSPI_Collection_MATCH_ALL) << false;
        rule.endStructure();
        const auto reply = call(frame.service, frame.path, collectionInterface, QStringLiteral("GetMatches"),
                                {QVariant::fromValue(rule), uint(ATSPI_Collection_SORT_ORDER_CANONICAL), 0, true});
        if (!reply)
            return std::nullopt;
        return objects(*reply);
    }

    // The same, found by walking the tree breadth first.
    QList<Object> walkedDocuments(const Object& frame) const {
        QList<Object> found;
        std::deque<std::pair<Object, int>> queue{{frame, 0}};
        int visited = 0;
        while (!queue.empty() && visited < maxWalkNodes && m_deadline.remainingTime() != 0) {
            auto [node, depth] = queue.front();
            queue.pop_front();
            ++visited;
            const std::optional<uint> r = role(node);
            if (r && documentRoles.contains(int(*r))) {
                if (hasState(node, ATSPI_STATE_SHOWING))
                    found.append(node);
                continue; // a document's own content holds no further frame of interest
            }
            if (depth >= maxWalkDepth)
                continue;
            for (const Object& child : children(node))
                queue.emplace_back(child, depth + 1);
        }
        return found;
    }

private:
    QDBusConnection m_bus;
    QDeadlineTimer m_deadline;
};

std::optional<QString> busAddress(QDeadlineTimer deadline) {
    const QString fromEnvironment = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return std::nullopt;
    const Bus bus(session, deadline);
    const auto reply = bus.call(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    if (!reply)
        return std::nullopt;
    const QString address = reply->arguments().first().toString();
    if (address.isEmpty())
        return std::nullopt;
    return address;
}

// One connection per thread that asks, kept while the bus stays at the same address.
std::optional<QDBusConnection> accessibilityBus(QDeadlineTimer deadline) {
    const std::optional<QString> address = busAddress(deadline);
    if (!address)
        return std::nullopt;
    thread_local QString connectedTo;
    thread_local QString name;
    if (!name.isEmpty()) {
        QDBusConnection existing(name);
        if (connectedTo == *address && existing.isConnected())
            return existing;
        QDBusConnection::disconnectFromBus(name);
    }
    static std::atomic<int> serial{0};
    name = QStringLiteral("vantiro-documents-%1").arg(++serial);
    connectedTo = *address;
    QDBusConnection bus = QDBusConnection::connectToBus(*address, name);
    if (!bus.isConnected())
        return std::nullopt;
    return bus;
}

} // namespace

namespace AtspiDocumentAddress {

std::optional<QString> read(qint64 pid, const QString& windowTitle, QDeadlineTimer deadline) {
    if (pid <= 0)
        return std::nullopt;
    const std::optional<QDBusConnection> connection = accessibilityBus(deadline);
    if (!connection)
        return std::nullopt;
    const Bus bus(*connection, deadline);
    const auto listed = bus.call(registry, rootPath, accessibleInterface, QStringLiteral("GetChildren"));
    if (!listed)
        return std::nullopt;
    for (const Object& application : bus.objects(*listed)) {
        if (bus.processOf(application.service) != pid)
            continue;
        // The frame of the window in front: the active one, else the one the window's title names.
        const QList<Object> frames = bus.children(application);
        std::optional<Object> frame;
        for (const Object& f : frames) {
            if (bus.hasState(f, ATSPI_STATE_ACTIVE)) {
                frame = f;
                break;
            }
        }
        if (!frame) {
            for (const Object& f : frames) {
                if (!windowTitle.isEmpty() && bus.name(f) == windowTitle) {
                    frame = f;
                    break;
                }
            }
        }
        if (!frame && frames.size() == 1)
            frame = frames.first();
        if (!frame)
            continue;
        std::optional<QList<Object>> documents = bus.matchingDocuments(*frame);
        if (!documents)
            documents = bus.walkedDocuments(*frame);
        for (const Object& document : *documents) {
            const QString address = bus.address(document);
            if (!address.isEmpty())
                return address;
        }
    }
    return std::nullopt;
}

} // namespace AtspiDocumentAddress
