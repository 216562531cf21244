// GNOME's remote desktop refusing to type for us, as a bus policy or a later GNOME may: the
// refusal is the session bus's own (no remote-desktop service answers here), and it arrives after
// the keystroke was queued. The paste is not counted as done, the answer is shown instead with no
// cue, and the console names the call that was refused.
#include "ConsoleCapture.h"
#include "RunTask.h"
#include "ServiceFakes.h"

#include "FakeFrontWindow.h"
#include "FakeMenuProbe.h"
#include "FakePasteboard.h"

#include "focus/Focus.h"
#include "focus/PasteBack.h"
#include "linux/MutterKeySynth.h"
#include "session/IntentPerformer.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class RemoteDesktopRefusal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no session bus";
        front.front = FrontApplication{}; // a Wayland window: unknown
        menus.focused.insert(0, FocusedElement{FocusedElement::Role::other, true, 5, QStringLiteral("gedit")});
    }

    testsupport::ConsoleCapture console;
    FakePasteboard pasteboard;
    FakeFrontWindow front;
    FakeMenuProbe menus;
    MutterKeySynth synth{QDBusConnection::sessionBus(), &pasteboard, &front};
};

const QString kRefused = QStringLiteral("⚠️ Keystrokes through the GNOME remote desktop failed: CreateSession: ");

} // namespace

TEST_F(RemoteDesktopRefusal, ThePasteIsNotCountedAndTheRefusedCallIsNamed) {
    PasteBack paste{{pasteboard, front, menus, synth}};
    EXPECT_FALSE(testsupport::runTask(paste.pasteInto(FrontApplication{}, QStringLiteral("answer")), 60s));
    EXPECT_TRUE(console.text().contains(kRefused)) << console.text().toStdString();
    EXPECT_FALSE(synth.sessionRunning());
}

TEST_F(RemoteDesktopRefusal, TheWrittenAnswerIsShownAndNoCuePlays) {
    Focus focus(Focus::Services{&pasteboard, &front, &menus, nullptr, &synth, nullptr});
    focus.captureFrontmostWindow();
    QStringList cues;
    QList<ViewerType> shown;
    IntentPerformer performer(IntentPerformer::Hooks{&focus,
                                                     [](const QString&) {},
                                                     [&](const QString& name) { cues.append(name); },
                                                     [&](const ViewerType& content) { shown.append(content); },
                                                     [](ViewerData) {},
                                                     {},
                                                     {},
                                                     {}});
    testsupport::runTask(performer.writeAnswer(QStringLiteral("Antwort: **fett** & Grüße")), 60s);
    ASSERT_EQ(shown.size(), 1) << console.text().toStdString();
    EXPECT_EQ(shown[0].kind(), ViewerType::Kind::markdown);
    EXPECT_EQ(shown[0].text(), QStringLiteral("Antwort: **fett** & Grüße"));
    EXPECT_TRUE(cues.isEmpty()) << cues.join(',').toStdString();
    EXPECT_TRUE(console.text().contains(kRefused)) << console.text().toStdString();
    // The answer stays on the pasteboard all the same.
    EXPECT_EQ(pasteboard.string(), QStringLiteral("Antwort: **fett** & Grüße"));
}
