#pragma once

// The real executable under the suite's sway session, its voice key held through a virtual
// keyboard of the test's own, as a user's keyboard holds it.
#include "ExecutableRun.h"
#include "TestPaths.h"

#include "linux/WaylandVirtualKeyboard.h"

#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

namespace testsupport {

class SwayRun : public ExecutableRun {
protected:
    SwayRun() : ExecutableRun(buildPath(VANTIRO_EXECUTABLE)) {}

    // Sway there, the keyboard made and the run prepared; a fatal failure or a skip where not.
    void prepareSwayRun(const QString& recording, const QString& name, const QString& key) {
        // Needs sway; the test command runs it. Never a silent pass without it.
        ASSERT_FALSE(qEnvironmentVariable("SWAYSOCK").isEmpty())
            << "no sway session: run the suite through scripts/test-env (its sway resource)";
        keyboard = WaylandVirtualKeyboard::connect();
        ASSERT_TRUE(keyboard) << "sway offers no virtual keyboard";
        holdVoiceKey = [this](bool down) {
            // The fn stand-in key, as a user's keyboard holds it.
            ASSERT_TRUE(keyboard->send({{keyboard->keyCode(QStringLiteral("Menu")), down}}));
        };
        prepareRun(recording, name, key);
    }

    std::unique_ptr<WaylandVirtualKeyboard> keyboard;
};

} // namespace testsupport
