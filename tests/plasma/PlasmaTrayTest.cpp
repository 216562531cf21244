// The real executable's tray icon under KWin on Wayland (tests/plasma/kwin-session) with Plasma's own
// panel: kded, which serves the StatusNotifierWatcher in a Plasma session, and plasmashell with the
// default layout of a fresh home, whose panel holds the system tray, the watcher's host. What the
// desktop knows (the watcher's items, the tray reading the item, the item's D-Bus menu), what the
// user sees (the panel in screenshots through KDE's portal back end, where KWin takes them) and what
// the start-up report says. kded without the panel is no case here: KDE's watcher (5.27 and 6.3) then
// already says a host is registered, so no program can tell from it that no tray shows its item.
#include "ExecutableRun.h"
#include "RunTask.h"
#include "TestKeyring.h"
#include "TestPaths.h"
#include "TrayItem.h"

#include "linux/PortalScreenshot.h"

#include <QColor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <vector>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

using namespace testsupport::tray;

const QString kShell = QStringLiteral("org.kde.plasmashell");
const QString kNoTray = QStringLiteral("no system tray is running");
// No key is stored, so the report always has a line to print: seeing it shows the report came
// (with everything there it prints nothing at all).
const QString kNoKey = QStringLiteral("   - no API key is stored for openai");

QString ownerOf(const QString& name) {
    const QDBusReply<QString> owner = QDBusConnection::sessionBus().interface()->serviceOwner(name);
    return owner.isValid() ? owner.value() : QString();
}

// What plasmashell's scripting prints for a script; empty while it does not answer.
QString shellScript(const QString& script) {
    const QDBusMessage reply = call(kShell, QStringLiteral("/PlasmaShell"), QStringLiteral("org.kde.PlasmaShell"),
                                    QStringLiteral("evaluateScript"), {script});
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString() : QString();
}

// Whether KWin takes screenshots, which KDE's portal back end asks it for: its screenshot
// interface exists only while it composites with OpenGL.
bool kwinTakesScreenshots() {
    const QDBusMessage reply =
        call(QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
             QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    return reply.type() == QDBusMessage::ReplyMessage &&
           reply.arguments().value(0).toString().contains(QLatin1String("\"org.kde.KWin.ScreenShot2\""));
}

// The pixels of the colour in `after` that were of another colour in `before`, and where they lie.
qsizetype newPixelsOf(const QImage& before, const QImage& after, const QColor& colour, QRect* where) {
    qsizetype n = 0;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if (nearColour(after.pixelColor(x, y), colour, 16) && !nearColour(before.pixelColor(x, y), colour, 16)) {
                ++n;
                if (where)
                    *where |= QRect(x, y, 1, 1);
            }
    return n;
}

// How well the new pixels of the colour inside `box` take the icon's shape: its opaque part, scaled
// to the box, against them (the share both have of what either has).
double shapeMatch(const QImage& before, const QImage& after, const QColor& colour, const QRect& box) {
    const QImage image = icon();
    QRect opaque;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() >= 128)
                opaque |= QRect(x, y, 1, 1);
    const QImage shape = image.copy(opaque).scaled(box.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage part = after.copy(box), earlier = before.copy(box);
    qsizetype both = 0, either = 0;
    for (int y = 0; y < box.height(); ++y)
        for (int x = 0; x < box.width(); ++x) {
            const bool inIcon = shape.pixelColor(x, y).alpha() >= 128;
            const bool inDrawing =
                nearColour(part.pixelColor(x, y), colour, 16) && !nearColour(earlier.pixelColor(x, y), colour, 16);
            both += inIcon && inDrawing;
            either += inIcon || inDrawing;
        }
    return either == 0 ? 0.0 : double(both) / double(either);
}

class PlasmaTray : public testsupport::ExecutableRun {
protected:
    PlasmaTray() : ExecutableRun(testsupport::buildPath(VANTIRO_EXECUTABLE)) {}

    void SetUp() override {
        // Needs KWin; the test command runs it. Never a silent pass without it.
        ASSERT_EQ(qEnvironmentVariable("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"))
            << "no KWin session: run the suite through scripts/test-env (its plasma resource)";
        if (!testsupport::inPrivateTestSession())
            GTEST_SKIP() << "runs only under scripts/test-env: the session bus and keyring are the run's own";
        ASSERT_TRUE(home.isValid() && work.isValid());
        writeSettings();
    }

    void TearDown() override {
        ExecutableRun::TearDown();
        for (QProcess* p : {&monitor, &shell, &kded}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
        }
    }

    // Plasma's start-up environment (startplasma's KDE_SESSION_VERSION, without which kded loads
    // none of the session's modules) in the user's fresh home; Qt Quick drawn in software, as there
    // is no GPU here.
    QProcessEnvironment plasmaEnvironment() const {
        QProcessEnvironment env = programEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("KDE_SESSION_VERSION"), QString::number(plasmaVersion));
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        return env;
    }

    // kded as the session starts it (kded6 with Plasma 6, kded5 with Plasma 5): the watcher is its
    // module, loaded at its start.
    void startWatcher() {
        QString program = QStandardPaths::findExecutable(QStringLiteral("kded6"));
        plasmaVersion = 6;
        if (program.isEmpty()) {
            program = QStandardPaths::findExecutable(QStringLiteral("kded5"));
            plasmaVersion = 5;
        }
        ASSERT_FALSE(program.isEmpty()) << "no kded (plasma-workspace brings it; scripts/install-deps --tests)";
        EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher).value());
        kded.setProcessEnvironment(plasmaEnvironment());
        kded.setProcessChannelMode(QProcess::MergedChannels);
        kded.start(program, {});
        ASSERT_TRUE(kded.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return ownerPid(kWatcher) == kded.processId(); }, 60s))
            << "kded serves no StatusNotifierWatcher\n"
            << kded.readAll().toStdString();
        std::cout << "watcher " << kWatcher.toStdString() << " served by " << program.toStdString() << " ("
                  << ownerOf(kWatcher).toStdString() << ")\n";
    }

    // plasmashell with a fresh home's default layout, there once its panel holds the system tray.
    void startPanel() {
        shell.setProcessEnvironment(plasmaEnvironment());
        shell.setProcessChannelMode(QProcess::MergedChannels);
        shell.start(QStringLiteral("plasmashell"), {QStringLiteral("--no-respawn")});
        ASSERT_TRUE(shell.waitForStarted());
        // The panel's place and its applets, as the shell's scripting sees them.
        QString layout;
        const bool laidOut = waitUntil(
            [&] {
                layout = shellScript(QStringLiteral(
                    "var p = panels(); if (p.length) { print(p[0].location + ' ' + p[0].height + ' ');"
                    " var w = p[0].widgets(); for (var i = 0; i < w.length; ++i) print(w[i].type + ' '); }"));
                return layout.contains(QLatin1String(" org.kde.plasma.systemtray "));
            },
            120s);
        ASSERT_TRUE(laidOut) << "plasmashell shows no panel with a system tray: " << layout.toStdString() << "\n"
                             << shell.readAll().toStdString();
        const QStringList words = layout.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        panelLocation = words.value(0);
        panelHeight = words.value(1).toInt();
        // Plasma 6's tray takes a host's name on the bus; 5.27's takes none (its watcher, like 6.3's,
        // counts a host with kded alone, so the watcher's word tells nothing of the tray).
        const QString host = QStringLiteral("org.kde.StatusNotifierHost-%1").arg(shell.processId());
        if (plasmaVersion >= 6) {
            ASSERT_TRUE(waitUntil([&] { return ownerPid(host) == shell.processId(); }, 60s))
                << "the panel's tray took no host's name\n"
                << shell.readAll().toStdString();
        }
        // Hosts that name themselves on the bus, for whoever reads the run (Plasma 5.27's tray
        // takes no such name: its watcher counts a host without one).
        QStringList hosts;
        for (const QString& name : QDBusConnection::sessionBus().interface()->registeredServiceNames().value())
            if (name.startsWith(QLatin1String("org.kde.StatusNotifierHost")))
                hosts << QStringLiteral("%1 (pid %2)").arg(name).arg(ownerPid(name));
        std::cout << "panel at the " << panelLocation.toStdString() << ", " << panelHeight
                  << " px: " << words.mid(2).join(QLatin1Char(' ')).toStdString() << "; shell "
                  << ownerOf(kShell).toStdString() << " (pid " << shell.processId() << "); hosts named on the bus: "
                  << (hosts.isEmpty() ? QStringLiteral("none") : hosts.join(QStringLiteral(", "))).toStdString()
                  << "\n";
    }

    // What plasmashell asks of other clients' objects for their properties, from here on.
    void watchShellsReads() {
        const QString sender = ownerOf(kShell);
        ASSERT_FALSE(sender.isEmpty());
        monitor.setProcessChannelMode(QProcess::MergedChannels);
        monitor.start(QStringLiteral("dbus-monitor"),
                      {QStringLiteral("--session"),
                       QStringLiteral("type='method_call',sender='%1',interface='org.freedesktop.DBus.Properties',"
                                      "member='GetAll'")
                           .arg(sender)});
        ASSERT_TRUE(monitor.waitForStarted());
        // The monitor is in place once it has lost its own name, which becoming a monitor takes.
        ASSERT_TRUE(waitUntil(
            [&] {
                monitored += QString::fromUtf8(monitor.readAll());
                return monitored.contains(QLatin1String("member=NameLost"));
            },
            30s))
            << monitored.toStdString();
    }

    // Whether plasmashell has asked the object for its item's properties.
    bool shellRead(const QString& destinations, const QString& path) {
        monitored += QString::fromUtf8(monitor.readAll());
        for (const QString& message : monitored.split(QStringLiteral("method call "))) {
            const QString head = message.section(QLatin1Char('\n'), 0, 0);
            const QString destination = head.section(QStringLiteral("destination="), 1).section(QLatin1Char(' '), 0, 0);
            if (head.contains(QStringLiteral("path=%1;").arg(path)) &&
                destinations.split(QLatin1Char(' ')).contains(destination) &&
                message.contains(QStringLiteral("string \"%1\"").arg(kItem)))
                return true;
        }
        return false;
    }

    // The panel as KWin shows it, through KDE's portal back end; null when there is none.
    QImage panelShot() {
        PortalScreenshot screenshot;
        auto taking = screenshot.take();
        const std::optional<QImage> screen = testsupport::runTask(std::move(taking), 40s);
        if (!screen)
            return {};
        const int width = screen->width();
        const QRect strip = panelLocation == QLatin1String("top")
                                ? QRect(0, 0, width, panelHeight)
                                : QRect(0, screen->height() - panelHeight, width, panelHeight);
        return screen->copy(strip).convertToFormat(QImage::Format_RGB32);
    }

    QProcess kded;
    QProcess shell;
    QProcess monitor;
    QString monitored;
    int plasmaVersion = 0;
    QString panelLocation;
    int panelHeight = 0;
};

// With Plasma's panel running: the item registers with the watcher the tray hosts, the tray reads
// it and draws its icon (where KWin takes screenshots), its menu has the commands and the report
// names no missing tray.
TEST_F(PlasmaTray, TheItemRegistersWithThePanelsTrayWhichDrawsItsIconAndMenuAndTheReportNamesNoMissingTray) {
    startWatcher();
    ASSERT_FALSE(HasFatalFailure());
    startPanel();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(registeredItems().isEmpty()) << registeredItems().join(", ").toStdString();

    // KWin composites with OpenGL only where it can (KWin 5.27 here through Mesa; KWin 6's virtual
    // output only on a DRM render node): without it, it takes no screenshots, and the panel is
    // checked through what the tray asks of the item alone.
    const bool screenshots = kwinTakesScreenshots();
    if (plasmaVersion == 5) {
        ASSERT_TRUE(screenshots) << "KWin 5.27 takes no screenshots: it composites with OpenGL through Mesa otherwise";
    }
    const QColor colour = iconColour();
    ASSERT_TRUE(colour.isValid());
    QImage before;
    if (screenshots) {
        // Before Vantiro: the panel drawn, and the same in two shots running (done loading).
        QImage previous;
        ASSERT_TRUE(waitUntil(
            [&] {
                previous = before;
                before = panelShot();
                return !before.isNull() && before == previous &&
                       pixelsOf(before, before.pixelColor(0, 0), 0) < qsizetype(before.width()) * before.height();
            },
            120s))
            << "the panel never showed still";
    } else {
        std::cout << "KWin takes no screenshots in this session (it composites without OpenGL): the panel's "
                     "pixels are not checked\n";
    }
    watchShellsReads();
    ASSERT_FALSE(HasFatalFailure());

    launchOnWaylandAndAwaitReport(kNoKey);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(output.contains(kNoTray)) << output.toStdString();

    const std::optional<ItemAddress> found = awaitItemOf(vantiro.processId());
    ASSERT_TRUE(found) << "no item of Vantiro's is registered: " << registeredItems().join(", ").toStdString() << "\n"
                       << (said({}), output.toStdString());
    // Named apart, not bound: clang 14 lets no lambda capture a structured binding.
    const QString item = found->item, service = found->service, path = found->path;
    EXPECT_EQ(property(service, path, kItem, QStringLiteral("Title")).value_or(QVariant()).toString(),
              QStringLiteral("Vantiro"));
    EXPECT_EQ(property(service, path, kItem, QStringLiteral("Status")).value_or(QVariant()).toString(),
              QStringLiteral("Active"));

    // The tray took the item in: plasmashell asked it for its properties.
    const QString destinations = service + QLatin1Char(' ') + ownerOf(service);
    ASSERT_TRUE(waitUntil([&] { return shellRead(destinations, path); }, 60s))
        << "plasmashell never read the item " << item.toStdString() << "\n"
        << monitored.toStdString();
    std::cout << "item " << item.toStdString() << " (" << ownerOf(service).toStdString() << ") read by plasmashell ("
              << ownerOf(kShell).toStdString() << ")\n";

    if (screenshots) {
        // The icon on the panel: pixels of its colour where the panel had none, the same in two
        // shots running (drawn in full).
        QImage after, previous;
        const bool drawn = waitUntil(
            [&] {
                previous = after;
                after = panelShot();
                return !after.isNull() && after.size() == before.size() && after == previous &&
                       newPixelsOf(before, after, colour, nullptr) > 0;
            },
            60s);
        ASSERT_TRUE(drawn) << "the panel shows no icon\n" << shell.readAll().toStdString();
        QRect icon;
        const qsizetype iconPixels = newPixelsOf(before, after, colour, &icon);
        QRect changed;
        qsizetype differing = 0;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x)
                if (after.pixel(x, y) != before.pixel(x, y)) {
                    ++differing;
                    changed |= QRect(x, y, 1, 1);
                }
        // One icon: the new pixels of its colour lie within a box no wider than the panel is high
        // (a stray pixel elsewhere on the panel would widen it), and not smaller than a quarter of it.
        EXPECT_LE(icon.width(), after.height());
        EXPECT_GE(icon.width(), after.height() / 4);
        EXPECT_GE(icon.height(), after.height() / 4);
        // The icon's own shape (a filled box of the colour would match about a third of it).
        const double match = shapeMatch(before, after, colour, icon);
        EXPECT_GE(match, 0.6);
        std::cout << "panel " << after.width() << "x" << after.height() << ": " << differing
                  << " pixels changed within " << changed.width() << "x" << changed.height() << " at " << changed.x()
                  << "," << changed.y() << "; " << iconPixels << " new of the icon's colour "
                  << colour.name().toStdString() << " within " << icon.width() << "x" << icon.height() << " at "
                  << icon.x() << "," << icon.y() << ", " << match << " of the icon's shape\n";
    }

    // The menu the tray opens: the item's D-Bus menu, with the commands.
    expectTheTrayMenu(service, path);
    expectNoSanitizerReport();
}

} // namespace
