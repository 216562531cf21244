#pragma once

// The desktop's view of the real executable's tray item, for the tray tests of each desktop: the
// StatusNotifierWatcher's items, an item's properties and its D-Bus menu, and the icon's colour
// and pixels in screenshots.
#include "RunTask.h"
#include "TestPaths.h"

#include <QColor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QImage>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace testsupport::tray {

inline const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
inline const QString kItem = QStringLiteral("org.kde.StatusNotifierItem");

inline QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                         const QVariantList& args = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
}

inline std::optional<QVariant> property(const QString& service, const QString& path, const QString& interface,
                                        const QString& name) {
    const QDBusMessage reply = call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

// The items the watcher lists, as it names them ("<bus name>/<object path>").
inline QStringList registeredItems() {
    const std::optional<QVariant> items = property(kWatcher, QStringLiteral("/StatusNotifierWatcher"), kWatcher,
                                                   QStringLiteral("RegisteredStatusNotifierItems"));
    return items ? items->toStringList() : QStringList();
}

inline qint64 ownerPid(const QString& name) {
    const QDBusReply<uint> owner = QDBusConnection::sessionBus().interface()->servicePid(name);
    return owner.isValid() ? qint64(owner.value()) : -1;
}

// The registered item whose bus name the process owns; empty while it has none.
inline QString itemOf(qint64 pid) {
    for (const QString& item : registeredItems())
        if (ownerPid(item.section(QLatin1Char('/'), 0, 0)) == pid)
            return item;
    return {};
}

// A registered item as the watcher names it ("<bus name>/<object path>"), and its two parts.
struct ItemAddress {
    QString item;
    QString service;
    QString path;
};

// The process's item, once the watcher lists it (within a minute).
inline std::optional<ItemAddress> awaitItemOf(qint64 pid) {
    QString item;
    if (!waitUntil([&] { return !(item = itemOf(pid)).isEmpty(); }, std::chrono::minutes(1)))
        return std::nullopt;
    return ItemAddress{item, item.section(QLatin1Char('/'), 0, 0),
                       QLatin1Char('/') + item.section(QLatin1Char('/'), 1)};
}

// One entry of a com.canonical.dbusmenu layout, and those under it.
struct MenuEntry {
    int id = 0;
    QVariantMap properties;
    std::vector<MenuEntry> children;
};

inline MenuEntry readEntry(const QDBusArgument& argument) {
    MenuEntry entry;
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        entry.children.push_back(readEntry(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return entry;
}

// The menu the desktop opens for the item: its D-Bus menu has the tray's commands, "Settings..."
// among them enabled.
inline void expectTheTrayMenu(const QString& service, const QString& path) {
    const std::optional<QVariant> menuPath = property(service, path, kItem, QStringLiteral("Menu"));
    ASSERT_TRUE(menuPath.has_value()) << "the item names no menu";
    const QString menu = menuPath->value<QDBusObjectPath>().path();
    ASSERT_FALSE(menu.isEmpty() || menu == QLatin1String("/"));
    const QDBusMessage layout = call(service, menu, QStringLiteral("com.canonical.dbusmenu"),
                                     QStringLiteral("GetLayout"), {0, -1, QStringList()});
    ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
    ASSERT_EQ(layout.arguments().size(), 2);
    const MenuEntry root = readEntry(layout.arguments().at(1).value<QDBusArgument>());
    QStringList labels;
    bool settingsEnabled = false;
    for (const MenuEntry& entry : root.children) {
        if (entry.properties.value(QStringLiteral("type")).toString() == QLatin1String("separator") ||
            !entry.properties.value(QStringLiteral("visible"), true).toBool())
            continue;
        const QString label = entry.properties.value(QStringLiteral("label")).toString();
        labels << label;
        if (label == QLatin1String("Settings..."))
            settingsEnabled = entry.properties.value(QStringLiteral("enabled"), true).toBool();
    }
    EXPECT_EQ(labels, (QStringList{QStringLiteral("New Session"), QStringLiteral("Enter Text Mode"),
                                   QStringLiteral("Refer This"), QStringLiteral("Vantiro Docs"),
                                   QStringLiteral("Vantiro Community"), QStringLiteral("Settings..."),
                                   QStringLiteral("Check for Updates..."), QStringLiteral("Quit Vantiro")}))
        << labels.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(settingsEnabled);
}

inline bool nearColour(const QColor& c, const QColor& colour, int tolerance) {
    return std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
           std::abs(c.blue() - colour.blue()) <= tolerance;
}

inline qsizetype pixelsOf(const QImage& image, const QColor& colour, int tolerance) {
    qsizetype n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += nearColour(image.pixelColor(x, y), colour, tolerance);
    return n;
}

// The icon Vantiro ships for the tray.
inline QImage icon() {
    return QImage(testsupport::sourcePath("resources/images/Menubar.png")).convertToFormat(QImage::Format_ARGB32);
}

// The colour of the icon's opaque pixels.
inline QColor iconColour() {
    const QImage image = icon();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() == 255)
                return image.pixelColor(x, y);
    return {};
}

} // namespace testsupport::tray
