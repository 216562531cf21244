/*
 * Checks the colour lookup by name and drives a real navigation bar: buttons are set twice, found
 * through the child tree and clicked, and the second set must replace the first. Deferred
 * deletions are flushed by hand after each change, because replaced buttons could otherwise still
 * be counted as children.
 */
#include "common/ViewStyles.h"
#include "common/NavigationBar.h"
#include "common/VTColors.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

TEST(VTColors, TheFiveNamedColoursExistAndNoOthers) {
    for (const char* name : {"vt-teal", "vt-grey-tint", "vt-grey-dark", "vt-grey-light", "vt-purple"})
        EXPECT_TRUE(VTColors::named(QString::fromLatin1(name)).isValid()) << name;
    EXPECT_FALSE(VTColors::named("vt-blue").isValid());
    EXPECT_EQ(VTColors::teal(), VTColors::named("vt-teal"));
}

TEST(NavigationBar, ShowsTheLogoAndRebuildsItsButtonsInOrder) {
    QWidget dock;
    dock.resize(1024, 700);
    NavigationBar bar(&dock);
    const auto* logo = bar.findChild<QLabel*>("vt-logo");
    ASSERT_NE(logo, nullptr);
    EXPECT_FALSE(logo->pixmap().isNull()) << "the logo image is not compiled in";
    EXPECT_EQ(logo->size(), QSize(120, 40));
    EXPECT_TRUE(bar.findChildren<TealButton*>().isEmpty());

    QStringList clicked;
    bar.setButtons(
        {NavButton::signOut([&] { clicked << "out"; }), NavButton::custom("Help", [&] { clicked << "help"; })});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto buttons = bar.findChildren<TealButton*>();
    ASSERT_EQ(buttons.size(), 2);
    dock.show();
    bar.layout()->activate();
    // Child order need not be screen order, so the buttons are sorted by position once the layout
    // has placed them.
    std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    EXPECT_EQ(buttons[0]->text(), "Sign out");
    EXPECT_EQ(buttons[1]->text(), "Help");
    EXPECT_FALSE(buttons[0]->maxWidth());
    // Clicked right to left, so the recorded order shows that each button runs its own action.
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    EXPECT_EQ(clicked, QStringList({"help", "out"}));

    bar.setButtons({NavButton::custom("Only", [] {})});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(bar.findChildren<TealButton*>().size(), 1);
    EXPECT_EQ(bar.findChildren<TealButton*>()[0]->text(), "Only");
    const QPointF centre = QRectF(bar.geometry()).center();
    // Half of the dock's width of 1024: the bar stays centred after its buttons change.
    EXPECT_NEAR(centre.x(), 512, 1);
    EXPECT_NEAR(centre.y(), 40, 1);
}
