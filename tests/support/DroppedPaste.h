#pragma once

// A paste into a Wayland GTK window in front that drops the paste keystroke: the window never
// reads what we offer, so the paste is not taken and nothing of ours was read.
#include "RunTask.h"
#include "WaylandGtkWindow.h"
#include "focus/Focus.h"
#include "platform/Pasteboard.h"

#include <gtest/gtest.h>

namespace testsupport {

inline void expectADroppedPasteIsNotTaken() {
    GtkWindow window(QStringLiteral("Busy editor"), QString(), GtkWindow::Paste::ignored);
    ASSERT_TRUE(window.says(QStringLiteral("FOCUS"))) << window.errors().toStdString();
    const std::optional<quint64> readsBefore = Pasteboard::general().readsOfOurs();
    ASSERT_TRUE(readsBefore.has_value());
    Focus focus;
    focus.captureFrontmostWindow();
    ASSERT_TRUE(focus.application.has_value());
    EXPECT_FALSE(runTask(focus.pasteAnswer(QStringLiteral("an answer nobody reads")), windowLimit));
    EXPECT_EQ(Pasteboard::general().readsOfOurs(), readsBefore);
    EXPECT_FALSE(window.text().has_value());
}

} // namespace testsupport
