// The real executable's tray icon under a headless sway (tests/sway/sway-session) with a real bar:
// swaybar, started here for the session's bar, is the desktop's StatusNotifierWatcher and host. What
// the desktop knows (the watcher's items, the item's D-Bus menu), what the user sees (the bar in
// screenshots) and what the start-up report says, with the bar and without it.
#include "SwayRun.h"
#include "TestKeyring.h"
#include "TestPaths.h"
#include "TrayItem.h"

#include <QColor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>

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

const QString kBarId = QStringLiteral("vantiro-tray"); // the bar sway-session configures
const QString kNoTray = QStringLiteral("no system tray is running");
// No key is stored, so the report always has a line to print: seeing it shows the report came
// (with everything there it prints nothing at all).
const QString kNoKey = QStringLiteral("   - no API key is stored for openai");
const QColor kBarBackground(0x20, 0x20, 0x20); // the bar's colour in sway-session

bool hostRegistered() {
    const std::optional<QVariant> registered = property(kWatcher, QStringLiteral("/StatusNotifierWatcher"), kWatcher,
                                                        QStringLiteral("IsStatusNotifierHostRegistered"));
    return registered && registered->toBool();
}

// Where the bar lies: above the workspace's area, which its exclusive zone moves down.
QRect barRegion() {
    const QJsonArray workspaces =
        QJsonDocument::fromJson(
            testsupport::runCommand(QStringLiteral("swaymsg"),
                                    {QStringLiteral("-t"), QStringLiteral("get_workspaces"), QStringLiteral("-r")})
                .toUtf8())
            .array();
    if (workspaces.isEmpty())
        return {};
    const QJsonObject rect = workspaces.first().toObject().value("rect").toObject();
    return QRect(0, 0, rect.value("width").toInt(), rect.value("y").toInt());
}

class SwayTray : public testsupport::SwayRun {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariable("SWAYSOCK").isEmpty())
            << "no sway session: run the suite through scripts/test-env (its sway resource)";
        if (!testsupport::inPrivateTestSession())
            GTEST_SKIP() << "runs only under scripts/test-env: the session bus and keyring are the run's own";
        ASSERT_TRUE(home.isValid() && work.isValid());
        writeSettings();
    }

    void TearDown() override {
        ExecutableRun::TearDown();
        if (bar.state() != QProcess::NotRunning) {
            bar.kill();
            bar.waitForFinished();
        }
    }

    // swaybar for the session's bar, there once it is drawn and its tray hosts items.
    void startBar() {
        bar.setProcessChannelMode(QProcess::MergedChannels);
        bar.start(QStringLiteral("swaybar"), {QStringLiteral("-b"), kBarId});
        ASSERT_TRUE(bar.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return barRegion().height() > 0; }, 60s)) << "the bar took no room\n"
                                                                              << bar.readAll().toStdString();
        region = barRegion();
        // A swaybar built without its tray never takes the watcher's name.
        ASSERT_TRUE(waitUntil(hostRegistered, 60s))
            << "swaybar hosts no tray (no StatusNotifierWatcher with a host on the bus)\n"
            << bar.readAll().toStdString();
    }

    // The bar as the compositor shows it.
    QImage barShot() {
        const QString file = work.filePath(QStringLiteral("bar.png"));
        QFile::remove(file);
        testsupport::runCommand(
            QStringLiteral("grim"),
            {QStringLiteral("-g"),
             QStringLiteral("%1,%2 %3x%4").arg(region.x()).arg(region.y()).arg(region.width()).arg(region.height()),
             file});
        return QImage(file).convertToFormat(QImage::Format_RGB32);
    }

    QProcess bar;
    QRect region;
};

// With swaybar running: the item registers, the bar draws it, its menu has the commands and the
// report names no missing tray.
TEST_F(SwayTray, TheItemRegistersWithTheBarWhichDrawsItsIconAndMenuAndTheReportNamesNoMissingTray) {
    startBar();
    ASSERT_FALSE(HasFatalFailure());
    // Before Vantiro: the bar's own colour from end to end (once it has drawn itself).
    QImage before;
    ASSERT_TRUE(waitUntil(
        [&] {
            before = barShot();
            return !before.isNull() &&
                   pixelsOf(before, kBarBackground, 0) == qsizetype(before.width()) * before.height();
        },
        60s))
        << "the bar never showed in its colour";
    EXPECT_TRUE(registeredItems().isEmpty()) << registeredItems().join(", ").toStdString();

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

    // The icon on the bar: pixels of its colour where the bar had none.
    const QColor colour = iconColour();
    ASSERT_TRUE(colour.isValid());
    ASSERT_EQ(pixelsOf(before, colour, 16), 0);
    QImage after;
    const bool drawn = waitUntil(
        [&] {
            after = barShot();
            return !after.isNull() && after.size() == before.size() && pixelsOf(after, colour, 16) > 0;
        },
        60s);
    ASSERT_TRUE(drawn) << "the bar shows no icon\n" << bar.readAll().toStdString();
    QRect changed;
    qsizetype differing = 0;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if (after.pixel(x, y) != before.pixel(x, y)) {
                ++differing;
                changed |= QRect(x, y, 1, 1);
            }
    // The tray sits at the bar's right end, the icon no larger than the bar is high.
    EXPECT_GT(changed.left(), after.width() - 2 * after.height()) << changed.left();
    EXPECT_LE(changed.width(), after.height());
    std::cout << "item " << item.toStdString() << "; bar " << region.width() << "x" << region.height() << ", "
              << differing << " pixels changed within " << changed.width() << "x" << changed.height() << " at "
              << changed.x() << "," << changed.y() << ", " << pixelsOf(after, colour, 16) << " of the icon's colour\n";

    // The menu the bar opens: the item's D-Bus menu, with the commands.
    expectTheTrayMenu(service, path);
    expectNoSanitizerReport();
}

// The same start without a bar: no watcher on the bus, and the report says no tray runs.
TEST_F(SwayTray, WithoutABarTheReportSaysNoTrayIsRunning) {
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher).value());
    launchOnWaylandAndAwaitReport(kNoKey);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(
        output.contains(QStringLiteral("   - no system tray is running: start Vantiro again to open its window")))
        << output.toStdString();
    expectNoSanitizerReport();
}

} // namespace
