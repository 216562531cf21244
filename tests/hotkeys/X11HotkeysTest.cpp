#include "Hotkeys.h"
#include "Tapwire/Engine.h"
#include "Tapwire/HotkeyManager.h"
#include "Tapwire/KeyMap.h"
#include "Tapwire/SyntheticKeys.h"
#include "TapwireLogCapture.h"
#include "Trellin/Trellin.h"
#include "X11KeySource.h"
#include "platform/Pasteboard.h"

#include "RunTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Xlib defines macros that clash with Qt names: it comes last.
#include "X11Keyboard.h"

#include <X11/keysym.h>

using namespace Tapwire;
using namespace std::chrono_literals;

namespace {

class X11Hotkeys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(keyboard.available()) << "the X server has no keyboard device to type with";
        ASSERT_TRUE(window.focus());
        ctrl = keyboard.keycode(XK_Control_L);
        shift = keyboard.keycode(XK_Shift_L);
        super = keyboard.keycode(XK_Super_L);
        menu = keyboard.keycode(XK_Menu);
        t = keyboard.keycode(XK_t);
        r = keyboard.keycode(XK_r);
        four = keyboard.keycode(XK_4);
        mark = keyboard.keycode(XK_x);
        setCallbacks(manager);
    }
    void TearDown() override {
        manager.reset();
        engine.reset();
    }

    void setCallbacks(std::unique_ptr<HotkeyManager>& m) {
        m->onHotkeyPressed = [this] { record(QStringLiteral("pressed")); };
        m->onHotkeyCancelled = [this] { record(QStringLiteral("cancelled")); };
        m->onHotkeyReleased = [this] { record(QStringLiteral("released")); };
        m->onToggleTextMode = [this] { record(QStringLiteral("textMode")); };
        m->onReferThis = [this] { record(QStringLiteral("referThis")); };
    }
    void record(const QString& what) {
        calls << what;
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            offMainThread = true;
    }
    void bindAndStart(const QString& voice = QStringLiteral("fn")) {
        const std::int64_t markCode = KeyMap::virtualKeyCode(mark);
        engine->setObserver([this, markCode](const KeyEvent& event) {
            if (event.type == EventType::keyUp && event.keyCode == markCode)
                ++marksSeen;
        });
        manager->bindHotkeys(voice, QStringLiteral("⌃ ⇧ T"), QStringLiteral("⌃ ⇧ R"));
        manager->start();
        ASSERT_TRUE(engine->isInitialized());
    }
    bool waitForCalls(qsizetype count, std::chrono::milliseconds timeout = 3s) {
        return testsupport::waitUntil(
            [&] {
                window.pump();
                return calls.size() >= count;
            },
            timeout);
    }
    // Types a key that no combination uses and waits until the front window has it and, unless
    // the engine is paused, the engine has seen it too. The X server hands keys on in the order they
    // were typed (a grabbed press holds back the later ones until its owner has decided), and the
    // engine takes keys in order and queues its calls in order: by then whatever the earlier keys
    // brought is in `calls` and in the window.
    bool caughtUp(bool engineRuns = true) {
        const size_t before = window.pressesOf(mark).size();
        const int seenBefore = marksSeen;
        keyboard.chord({mark});
        return testsupport::waitUntil(
            [&] { return window.pressesOf(mark).size() > before && (!engineRuns || marksSeen > seenBefore); }, 5s);
    }
    // Waits until the key source has applied the grabs asked for so far: it answers a probe only
    // after its loop has applied them, and a second probe, asked once the first is answered, after
    // a turn of the loop that began later than the request.
    bool grabsInPlace() {
        for (int i = 0; i < 2; ++i) {
            if (!testsupport::waitUntil([&] { return engine->isTakenElsewhere(QStringLiteral("⌃ ⇧ T")).has_value(); },
                                        5s))
                return false;
        }
        return true;
    }
    // Keeps the held key down while events are served: the X server's auto-repeat runs meanwhile
    // on its own clock (the time held by the manager's clock is `now`).
    void keepHeld(std::chrono::milliseconds time) {
        testsupport::waitUntil(
            [&] {
                window.pump();
                return false;
            },
            time);
    }

    PhysicalKeyboard keyboard;
    KeyWindow window;
    // The manager's clock: a key is held as long as a test moves it on.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::atomic<X11KeySource*> source{nullptr};
    std::unique_ptr<Hotkeys> engine = std::make_unique<Hotkeys>([this] {
        auto s = std::make_unique<X11KeySource>();
        source = s.get();
        return s;
    });
    std::unique_ptr<HotkeyManager> manager = std::make_unique<HotkeyManager>(*engine, [this] { return now; });
    // Tells the key source that these keys, pressed in order and let go in reverse, are our own.
    static void announce(const std::vector<unsigned>& keycodes) {
        std::vector<SyntheticKeys::Event> events;
        for (unsigned k : keycodes)
            events.push_back({static_cast<std::uint8_t>(k), true});
        for (auto it = keycodes.rbegin(); it != keycodes.rend(); ++it)
            events.push_back({static_cast<std::uint8_t>(*it), false});
        SyntheticKeys::expect(events);
    }
    QStringList calls;
    bool offMainThread = false;
    int marksSeen = 0;
    unsigned ctrl = 0, shift = 0, super = 0, menu = 0, t = 0, r = 0, four = 0, mark = 0;
};

TEST_F(X11Hotkeys, BoundCombinationFiresAndIsKeptFromTheFrontWindow) {
    bindAndStart();
    keyboard.chord({ctrl, shift, t});
    ASSERT_TRUE(waitForCalls(1));
    keyboard.chord({ctrl, shift, r});
    ASSERT_TRUE(waitForCalls(2));
    // With Caps Lock on the combination is the same combination.
    const unsigned caps = keyboard.keycode(XK_Caps_Lock);
    keyboard.chord({caps});
    keyboard.chord({ctrl, shift, t});
    keyboard.chord({caps});
    ASSERT_TRUE(waitForCalls(3));
    // The same letter without the modifiers is the front window's.
    keyboard.chord({t});
    ASSERT_TRUE(caughtUp());
    EXPECT_EQ(calls, QStringList({"textMode", "referThis", "textMode"}));
    EXPECT_EQ(window.pressesOf(t), std::vector<unsigned>({0u}));
    EXPECT_TRUE(window.pressesOf(r).empty());
    EXPECT_FALSE(offMainThread);
}

TEST_F(X11Hotkeys, ScreenshotCombinationFiresAndReachesTheFrontWindow) {
    TapwireLogCapture log;
    bindAndStart();
    keyboard.chord({super, ctrl, shift, four});
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains(QStringLiteral("Screenshot taken")); }, 3s));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !window.pressesOf(four).empty(); }, 3s));
    EXPECT_EQ(window.pressesOf(four).front() & (ControlMask | ShiftMask | Mod4Mask),
              ControlMask | ShiftMask | Mod4Mask);
}

struct Hold {
    const char* voice;
    KeySym key;
};
void PrintTo(const Hold& hold, std::ostream* os) {
    *os << hold.voice;
}

class X11HoldToTalk : public X11Hotkeys, public ::testing::WithParamInterface<Hold> {};

TEST_P(X11HoldToTalk, AKeyHeldForSecondsStartsAndEndsOneRequest) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xset"), {QStringLiteral("r"), QStringLiteral("on")}), 0);
    bindAndStart(QString::fromLatin1(GetParam().voice));
    const unsigned voiceKey = keyboard.keycode(GetParam().key);
    const unsigned c = keyboard.keycode(XK_c);

    // The copy keystroke the capture sends while the key is held reaches the front window: sent
    // at once, while the press has the keyboard frozen for the key source to decide, and at any
    // moment while auto-repeat runs.
    announce({ctrl, c});
    keyboard.press(voiceKey);
    keyboard.syntheticChord({ctrl, c});
    int copies = 1;
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ(calls, QStringList({"cancelled", "pressed"}));
    for (; copies < 30; ++copies) {
        announce({ctrl, c});
        keyboard.syntheticChord({ctrl, c});
        ASSERT_TRUE(testsupport::waitUntil([&] { return window.pressesOf(c).size() == size_t(copies + 1); }, 5s))
            << "copy " << copies + 1 << " did not reach the front window";
        keepHeld(100ms);
    }
    EXPECT_EQ(calls, QStringList({"cancelled", "pressed"}));
    now += 3s;
    keyboard.release(voiceKey);
    ASSERT_TRUE(waitForCalls(3));
    ASSERT_TRUE(caughtUp());
    EXPECT_EQ(calls, QStringList({"cancelled", "pressed", "released"}));
    EXPECT_FALSE(offMainThread);
    EXPECT_EQ(window.pressesOf(c).size(), size_t(copies));
    EXPECT_TRUE(window.pressesOf(voiceKey).empty()) << "the voice key and its repeats are swallowed";
}

TEST_P(X11HoldToTalk, AShortPressCancels) {
    bindAndStart(QString::fromLatin1(GetParam().voice));
    const unsigned voiceKey = keyboard.keycode(GetParam().key);
    keyboard.press(voiceKey);
    ASSERT_TRUE(waitForCalls(2));
    now += 150ms;
    keyboard.release(voiceKey);
    ASSERT_TRUE(waitForCalls(3));
    ASSERT_TRUE(caughtUp());
    EXPECT_EQ(calls, QStringList({"cancelled", "pressed", "cancelled"}));
}

INSTANTIATE_TEST_SUITE_P(VoiceKeys, X11HoldToTalk,
                         ::testing::Values(Hold{"fn", XK_Menu}, Hold{"rightctrl", XK_Control_R},
                                           Hold{"rightcmd", XK_Super_R}),
                         [](const auto& info) { return std::string(info.param.voice); });

TEST_F(X11Hotkeys, AGrabHeldByAnotherClientIsReportedAndTheRestKeepWorking) {
    TapwireLogCapture log;
    auto other = std::make_unique<OtherClient>();
    other->grab(r, ControlMask | ShiftMask);
    bindAndStart();
    EXPECT_TRUE(log.contains(QStringLiteral("another application holds the key combination \"⌃ ⇧ r\"")))
        << log.lines().join('\n').toStdString();
    keyboard.chord({ctrl, shift, t});
    ASSERT_TRUE(waitForCalls(1));
    // Still seen here, though the other client gets it too.
    keyboard.chord({ctrl, shift, r});
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ(calls, QStringList({"textMode", "referThis"}));

    // Once the other client lets go, the combination is taken again.
    other.reset();
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains(QStringLiteral("\"⌃ ⇧ r\" is free again")); }, 6s));
    window.clear();
    keyboard.chord({ctrl, shift, r});
    ASSERT_TRUE(waitForCalls(3));
    ASSERT_TRUE(caughtUp());
    EXPECT_EQ(calls, QStringList({"textMode", "referThis", "referThis"}));
    EXPECT_TRUE(window.pressesOf(r).empty());
    EXPECT_TRUE(window.pressesOf(t).empty());
}

TEST_F(X11Hotkeys, PauseLeavesTheKeysToTheWindowsUntilResume) {
    bindAndStart();
    manager->pause();
    ASSERT_TRUE(grabsInPlace());
    keyboard.chord({ctrl, shift, t});
    keyboard.chord({menu});
    // The paused engine sees no key: the window's copy of the later key is the marker here, and
    // anything the paused keys brought late would come before the call after the resume.
    ASSERT_TRUE(caughtUp(false));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(window.pressesOf(t).size(), 1u);
    EXPECT_EQ(window.pressesOf(menu).size(), 1u);

    manager->resume();
    ASSERT_TRUE(grabsInPlace());
    keyboard.chord({ctrl, shift, t});
    ASSERT_TRUE(waitForCalls(1));
    ASSERT_TRUE(caughtUp());
    EXPECT_EQ(calls, QStringList({"textMode"}));
    EXPECT_EQ(window.pressesOf(t).size(), 1u);
}

// Our own keystrokes are skipped; the same keys typed by another XTest client (xdotool, a VNC
// server) fire like the user's own and are kept from the front window.
TEST_F(X11Hotkeys, OnlyAnnouncedSyntheticKeysAreSkipped) {
    bindAndStart();
    announce({ctrl, shift, t});
    keyboard.syntheticChord({ctrl, shift, t});
    ASSERT_TRUE(caughtUp());
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(window.pressesOf(t).size(), 1u);

    window.clear();
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+t")}), 0);
    ASSERT_TRUE(waitForCalls(1));
    ASSERT_TRUE(caughtUp());
    EXPECT_EQ(calls, QStringList({"textMode"}));
    EXPECT_TRUE(window.pressesOf(t).empty());

    // The fn stand-in held for 0.8 s through XTest by another client is one request.
    calls.clear();
    keyboard.syntheticKey(menu, true);
    ASSERT_TRUE(waitForCalls(2));
    now += 800ms;
    keyboard.syntheticKey(menu, false);
    ASSERT_TRUE(waitForCalls(3));
    ASSERT_TRUE(caughtUp());
    EXPECT_EQ(calls, QStringList({"cancelled", "pressed", "released"}));
    EXPECT_TRUE(window.pressesOf(menu).empty());
}

// A grabbed press that the engine does not handle goes on to the front window.
TEST_F(X11Hotkeys, AGrabbedPressNotHandledReachesTheFrontWindow) {
    for (const bool handled : {true, false}) {
        SCOPED_TRACE(handled);
        window.clear();
        X11KeySource source;
        QString failure;
        ASSERT_TRUE(source.open(&failure)) << failure.toStdString();
        source.setGrabs({KeyGrab{17 /* t */, EventFlags::control | EventFlags::shift, false}});
        std::atomic<int> presses{0};
        std::atomic<bool> live{false};
        std::thread tap([&] {
            source.run(
                [&](const KeyEvent& event) {
                    if (event.type == EventType::keyDown && event.keyCode == 17)
                        ++presses;
                    return !(handled && event.type == EventType::keyDown && event.keyCode == 17);
                },
                [&] { live = true; }, &failure);
        });
        ASSERT_TRUE(testsupport::waitUntil([&] { return live.load(); }, 3s));
        keyboard.chord({ctrl, shift, t});
        ASSERT_TRUE(testsupport::waitUntil([&] { return presses.load() == 1; }, 3s));
        ASSERT_TRUE(caughtUp(false));
        EXPECT_EQ(window.pressesOf(t).size(), handled ? 0u : 1u);
        source.close();
        tap.join();
    }
}

// xbindkeys holds the combination: the warning comes once, not at every press.
TEST_F(X11Hotkeys, ACombinationHeldByXbindkeysIsReportedOnce) {
    if (QStandardPaths::findExecutable(QStringLiteral("xbindkeys")).isEmpty())
        GTEST_SKIP() << "xbindkeys is not installed";
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("xbindkeysrc"));
    {
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\"true\"\n  control+shift + r\n");
    }
    QProcess xbindkeys;
    xbindkeys.start(QStringLiteral("xbindkeys"), {QStringLiteral("-n"), QStringLiteral("-f"), config});
    ASSERT_TRUE(xbindkeys.waitForStarted());
    // It holds the combination once the combination no longer reaches the front window.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            window.clear();
            keyboard.chord({ctrl, shift, r});
            return caughtUp(false) && window.pressesOf(r).empty();
        },
        10s))
        << "xbindkeys never took the combination";
    window.clear();
    TapwireLogCapture log;
    bindAndStart();
    for (int i = 0; i < 3; ++i) {
        keyboard.chord({ctrl, shift, r});
        ASSERT_TRUE(waitForCalls(i + 1));
        ASSERT_TRUE(caughtUp());
    }
    EXPECT_EQ(log.lines().filter(QStringLiteral("another application holds the key combination \"⌃ ⇧ r\"")).size(), 1)
        << log.lines().join('\n').toStdString();
    xbindkeys.kill();
    xbindkeys.waitForFinished(3000);
}

TEST_F(X11Hotkeys, ALostConnectionIsRestarted) {
    TapwireLogCapture log;
    bindAndStart();
    ASSERT_TRUE(source.load());
    OtherClient killer;
    X11KeySource* first = source.load();
    killer.kill(first->resourceId());
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains(QStringLiteral("keyboard source is back")); }, 8s))
        << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("the keyboard source stopped (the X connection was lost")));
    ASSERT_TRUE(grabsInPlace());
    keyboard.chord({ctrl, shift, t});
    ASSERT_TRUE(waitForCalls(1));
    ASSERT_TRUE(caughtUp());
    EXPECT_TRUE(window.pressesOf(t).empty());
}

TEST_F(X11Hotkeys, ScreenshotOnTheClipboardGoesWithTheNextPressForAMinute) {
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("shot.png"));
    QImage image(1600, 1000, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(png));
    // Another application copies: xclip owns the clipboard in the foreground until the next copy
    // takes it over; whatever still runs is ended with the test.
    std::vector<std::unique_ptr<QProcess>> owners;
    const auto copy = [&](QStringList arguments, const QByteArray& input) {
        auto xclip = std::make_unique<QProcess>();
        arguments << QStringLiteral("-selection") << QStringLiteral("clipboard") << QStringLiteral("-quiet");
        xclip->start(QStringLiteral("xclip"), arguments);
        if (!xclip->waitForStarted(5000))
            return false;
        xclip->write(input);
        xclip->closeWriteChannel();
        owners.push_back(std::move(xclip));
        return true;
    };
    const auto copyImage = [&] { return copy({QStringLiteral("-t"), QStringLiteral("image/png"), png}, {}); };
    const auto copyText = [&] { return copy({}, "words"); };

    Pasteboard& pasteboard = Pasteboard::general();
    // Another program's image is read as the application reads it: in the background first.
    manager->setClipboard({[&] { return pasteboard.changeCount(); },
                           [&] {
                               testsupport::runTask(pasteboard.prefetch());
                               return pasteboard.image();
                           }},
                          &Trellin::fitToSize);
    std::vector<std::optional<QImage>> handed;
    manager->onHotkeyPressed = [&] { handed.push_back(manager->lastScreenShot()); };
    bindAndStart();
    // Holds the voice key the way a request starts.
    const auto press = [&] {
        const size_t before = handed.size();
        keyboard.chord({menu});
        return testsupport::waitUntil([&] { return handed.size() > before; }, 3s);
    };

    ASSERT_TRUE(press());
    EXPECT_FALSE(handed.back()) << "the combination was never pressed";

    keyboard.chord({super, ctrl, shift, four});
    ASSERT_TRUE(caughtUp());
    ASSERT_TRUE(copyImage());
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->lastScreenShot().has_value(); }, 5s));
    ASSERT_TRUE(press());
    ASSERT_TRUE(handed.back());
    EXPECT_EQ(handed.back()->size(), QSize(800, 500));
    ASSERT_TRUE(press());
    EXPECT_TRUE(handed.back()) << "handed out again while it is fresh";

    now += 59s;
    ASSERT_TRUE(press());
    EXPECT_TRUE(handed.back());
    now += 1s;
    ASSERT_TRUE(press());
    EXPECT_FALSE(handed.back()) << "a minute old";

    // Something else copied after the screenshot: not the screenshot any more.
    keyboard.chord({super, ctrl, shift, four});
    ASSERT_TRUE(caughtUp());
    ASSERT_TRUE(copyImage());
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->lastScreenShot().has_value(); }, 5s));
    ASSERT_TRUE(copyText());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !manager->lastScreenShot().has_value(); }, 5s));
    ASSERT_TRUE(press());
    EXPECT_FALSE(handed.back());

    // Text alone after the combination is no screenshot either.
    keyboard.chord({super, ctrl, shift, four});
    ASSERT_TRUE(caughtUp());
    const auto countBefore = pasteboard.changeCount();
    ASSERT_TRUE(copyText());
    ASSERT_TRUE(testsupport::waitUntil([&] { return pasteboard.changeCount() > countBefore; }, 5s));
    ASSERT_TRUE(press());
    EXPECT_FALSE(handed.back());
}

TEST_F(X11Hotkeys, TheFnStandInKeyIsASetting) {
    // The application passes its setting in; the engine reads no settings file of its own.
    setFnStandInKey(QStringLiteral("Scroll_Lock"));
    engine = std::make_unique<Hotkeys>([this] {
        auto s = std::make_unique<X11KeySource>(X11KeySource::Options::configured());
        source = s.get();
        return s;
    });
    manager = std::make_unique<HotkeyManager>(*engine, [this] { return now; });
    setCallbacks(manager);
    bindAndStart();
    setFnStandInKey({});

    const unsigned standIn = keyboard.keycode(XK_Scroll_Lock);
    ASSERT_NE(standIn, 0u);
    EXPECT_EQ(source.load()->fnStandInKeycode(), standIn);
    keyboard.chord({menu});
    ASSERT_TRUE(caughtUp());
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(window.pressesOf(menu).size(), 1u) << "Menu is an ordinary key again";
    keyboard.press(standIn);
    ASSERT_TRUE(waitForCalls(2));
    now += 600ms;
    keyboard.release(standIn);
    ASSERT_TRUE(waitForCalls(3));
    EXPECT_EQ(calls, QStringList({"cancelled", "pressed", "released"}));
    EXPECT_TRUE(window.pressesOf(standIn).empty());
}

TEST(X11KeySourceOptions, AnUnknownStandInFallsBackToMenu) {
    TapwireLogCapture log;
    X11KeySource::Options options;
    options.fnStandInKey = QStringLiteral("NoSuchKey");
    Hotkeys engine([options] { return std::make_unique<X11KeySource>(options); });
    ASSERT_TRUE(engine.start());
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ Tapwire: unknown fn stand-in key \"NoSuchKey\"; using Menu")));
}

TEST(X11SharedHotkeys, TheDefaultManagerWorksOnTheSharedEngine) {
    PhysicalKeyboard keyboard;
    KeyWindow window;
    ASSERT_TRUE(keyboard.available());
    ASSERT_TRUE(window.focus());
    QStringList calls;
    {
        HotkeyManager manager;
        manager.onToggleTextMode = [&] { calls << QStringLiteral("textMode"); };
        manager.bindHotkeys(QStringLiteral("fn"), QStringLiteral("⌃ ⇧ T"), QStringLiteral("⌃ ⇧ R"));
        manager.start();
        EXPECT_TRUE(Hotkeys::shared().isInitialized());
        keyboard.chord({keyboard.keycode(XK_Control_L), keyboard.keycode(XK_Shift_L), keyboard.keycode(XK_t)});
        EXPECT_TRUE(testsupport::waitUntil([&] { return !calls.isEmpty(); }, 3s));
    }
    Hotkeys::shared().stop(); // its grabs would stand in the way of the next suite in this process
}

} // namespace
