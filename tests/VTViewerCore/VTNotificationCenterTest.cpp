#include "VTViewerCore/VTNotificationCenter.h"

#include "RunTask.h"

#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(VTNotificationCenter, DeliversByNameWithObjectAndUserInfo) {
    auto& center = VTNotificationCenter::defaultCenter();
    QObject context;
    QList<VTNotification> seen;
    center.addObserver("Test.A", &context, [&](const VTNotification& n) { seen.append(n); });
    center.post("Test.B", QStringLiteral("ignored"));
    center.post("Test.A", QStringLiteral("# Title"), {{"height", 12.5}});
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].object.toString(), QStringLiteral("# Title"));
    EXPECT_DOUBLE_EQ(seen[0].userInfo.value("height").toDouble(), 12.5);
}

TEST(VTNotificationCenter, ObserversEndWithTheirContextOrRemoval) {
    auto& center = VTNotificationCenter::defaultCenter();
    int calls = 0;
    auto context = std::make_unique<QObject>();
    center.addObserver("Test.Context", context.get(), [&](const VTNotification&) { ++calls; });
    const auto token = center.addObserver("Test.Context", nullptr, [&](const VTNotification&) { calls += 10; });
    EXPECT_EQ(center.observerCount("Test.Context"), 2);
    center.post("Test.Context");
    context.reset();
    center.removeObserver(token);
    center.post("Test.Context");
    EXPECT_EQ(calls, 11);
    EXPECT_EQ(center.observerCount("Test.Context"), 0);
}

TEST(VTNotificationCenter, RemovalDuringDeliveryStopsLaterObservers) {
    auto& center = VTNotificationCenter::defaultCenter();
    QObject context;
    int second = 0;
    VTNotificationCenter::Token secondToken = 0;
    const auto first =
        center.addObserver("Test.Remove", &context, [&](const VTNotification&) { center.removeObserver(secondToken); });
    secondToken = center.addObserver("Test.Remove", &context, [&](const VTNotification&) { ++second; });
    center.post("Test.Remove");
    EXPECT_EQ(second, 0);
    center.removeObserver(first);
}

TEST(VTNotificationCenter, PostsFromOtherThreadsArriveOnTheMainThread) {
    auto& center = VTNotificationCenter::defaultCenter();
    QObject context;
    QThread* deliveredOn = nullptr;
    center.addObserver("Test.Thread", &context, [&](const VTNotification&) { deliveredOn = QThread::currentThread(); });
    std::unique_ptr<QThread> worker(QThread::create([&] { center.post("Test.Thread"); }));
    worker->start();
    worker->wait();
    EXPECT_EQ(deliveredOn, nullptr); // not delivered on the worker
    ASSERT_TRUE(testsupport::waitUntil([&] { return deliveredOn != nullptr; }));
    EXPECT_EQ(deliveredOn, QThread::currentThread());
}

} // namespace
