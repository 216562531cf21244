// The keyboard-device source on recorded kernel input events: a socket pair or a pipe stands for
// each keyboard (no input devices exist here), written with the bytes a keyboard gives.
#include "EvdevKeySource.h"
#include "Hotkeys.h"
#include "Tapwire/HotkeyManager.h"
#include "TapwireLogCapture.h"

#include "RunTask.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <linux/input.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace Tapwire;
using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

constexpr std::int64_t vkA = 0;
constexpr std::int64_t vkSpace = 49;

std::vector<char> record(std::initializer_list<std::pair<std::uint16_t, std::int32_t>> keys) {
    std::vector<char> bytes;
    long usec = 0;
    for (const auto& [code, value] : keys) {
        for (const input_event& event :
             {input_event{{1000, usec}, EV_KEY, code, value}, input_event{{1000, usec}, EV_SYN, SYN_REPORT, 0}}) {
            const char* raw = reinterpret_cast<const char*>(&event);
            bytes.insert(bytes.end(), raw, raw + sizeof event);
        }
        usec += 30000;
    }
    return bytes;
}

bool writeAll(int fd, const std::vector<char>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A source read on its own thread, as the engine's tap thread reads it, and what it delivered.
class RunningSource {
public:
    explicit RunningSource(EvdevKeySource::Options options) : source(std::move(options)) {}
    ~RunningSource() { stop(); }

    bool start(QString* failure) {
        if (!source.open(failure))
            return false;
        thread = std::thread([this] {
            QString why;
            const auto end = source.run(
                [this](const KeyEvent& event) {
                    std::lock_guard lock(mutex);
                    events.push_back(event);
                    changed.notify_all();
                    return true;
                },
                {}, &why);
            std::lock_guard lock(mutex);
            ended = end;
            changed.notify_all();
        });
        return true;
    }
    void stop() {
        if (thread.joinable()) {
            source.close();
            thread.join();
        }
    }
    std::vector<KeyEvent> waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return events.size() >= count; });
        std::vector<KeyEvent> out(events.begin(), events.end());
        events.clear();
        return out;
    }
    std::optional<KeyEventSource::RunEnd> end() {
        std::lock_guard lock(mutex);
        return ended;
    }

    EvdevKeySource source;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<KeyEvent> events;
    std::optional<KeyEventSource::RunEnd> ended;
};

EvdevKeySource::Options handedInOnly() {
    EvdevKeySource::Options options;
    options.directory.clear();
    options.fnStandInKey = QStringLiteral("Menu");
    return options;
}

struct Expected {
    EventType type;
    std::int64_t keyCode;
    CGEventFlags flags;
    std::int64_t autorepeat;
};

void expectEvents(const std::vector<KeyEvent>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].type, want[i].type) << "event " << i;
        EXPECT_EQ(got[i].keyCode, want[i].keyCode) << "event " << i;
        EXPECT_EQ(got[i].flags, want[i].flags) << "event " << i;
        EXPECT_EQ(got[i].autorepeat, want[i].autorepeat) << "event " << i;
    }
}

TEST(EvdevKeySource, TheStandInKeyIsFoundInTheDefaultLayout) {
    EXPECT_EQ(EvdevKeySource::kernelKeyCode(QStringLiteral("Menu")), KEY_COMPOSE);
    EXPECT_EQ(EvdevKeySource::kernelKeyCode(QStringLiteral("Super_R")), KEY_RIGHTMETA);
    EXPECT_EQ(EvdevKeySource::kernelKeyCode(QStringLiteral("NoSuchKeysym")), -1);
}

TEST(EvdevKeySource, PressRepeatAndReleaseBecomeKeyEvents) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    RunningSource running(handedInOnly());
    running.source.addDevice(QStringLiteral("socket keyboard"), pair[0]);
    QString failure;
    ASSERT_TRUE(running.start(&failure)) << failure.toStdString();

    struct Case {
        const char* what;
        std::vector<char> bytes;
        std::vector<Expected> events;
    };
    const std::vector<Case> cases = {
        {"a pressed, repeated twice, released",
         record({{KEY_A, 1}, {KEY_A, 2}, {KEY_A, 2}, {KEY_A, 0}}),
         {{EventType::keyDown, vkA, 0, 0},
          {EventType::keyDown, vkA, 0, 1},
          {EventType::keyDown, vkA, 0, 1},
          {EventType::keyUp, vkA, 0, 0}}},
        {"shift held around the space bar",
         record({{KEY_LEFTSHIFT, 1}, {KEY_LEFTSHIFT, 2}, {KEY_SPACE, 1}, {KEY_SPACE, 0}, {KEY_LEFTSHIFT, 0}}),
         {{EventType::flagsChanged, KeyCodes::leftShift, EventFlags::shift, 0},
          {EventType::keyDown, vkSpace, EventFlags::shift, 0},
          {EventType::keyUp, vkSpace, EventFlags::shift, 0},
          {EventType::flagsChanged, KeyCodes::leftShift, 0, 0}}},
        {"right command and right control",
         record({{KEY_RIGHTMETA, 1}, {KEY_RIGHTCTRL, 1}, {KEY_RIGHTCTRL, 0}, {KEY_RIGHTMETA, 0}}),
         {{EventType::flagsChanged, KeyCodes::rightCommand, EventFlags::command, 0},
          {EventType::flagsChanged, KeyCodes::rightControl, EventFlags::command | EventFlags::control, 0},
          {EventType::flagsChanged, KeyCodes::rightControl, EventFlags::command, 0},
          {EventType::flagsChanged, KeyCodes::rightCommand, 0, 0}}},
        {"the fn stand-in held with repeats",
         record({{KEY_COMPOSE, 1}, {KEY_COMPOSE, 2}, {KEY_COMPOSE, 2}, {KEY_COMPOSE, 0}}),
         {{EventType::flagsChanged, KeyCodes::function, EventFlags::secondaryFn, 0},
          {EventType::flagsChanged, KeyCodes::function, 0, 0}}},
        {"a release of a key never seen down is dropped; keys beyond the table too",
         record({{KEY_B, 0}, {KEY_MICMUTE, 1}, {KEY_MICMUTE, 0}, {KEY_B, 1}, {KEY_B, 0}}),
         {{EventType::keyDown, 11, 0, 0}, {EventType::keyUp, 11, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeAll(pair[1], c.bytes));
        expectEvents(running.waitFor(c.events.size()), c.events);
    }
    // Events that arrive a byte at a time are put together.
    const std::vector<char> split = record({{KEY_A, 1}, {KEY_A, 0}});
    for (char byte : split)
        ASSERT_TRUE(writeAll(pair[1], {byte}));
    expectEvents(running.waitFor(2), {{EventType::keyDown, vkA, 0, 0}, {EventType::keyUp, vkA, 0, 0}});
    EXPECT_FALSE(running.end().has_value());
    ::close(pair[1]);
}

// A keyboard that goes away while a key is down: the key is released, the source goes on, and a
// keyboard that comes later is read.
TEST(EvdevKeySource, AKeyboardThatGoesAwayReleasesItsKeysAndAnotherIsRead) {
    TapwireLogCapture log;
    int first[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, first), 0);
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    RunningSource running(handedInOnly());
    running.source.addDevice(QStringLiteral("first keyboard"), first[0]);
    running.source.addDevice(QStringLiteral("pipe keyboard"), pipeEnds[0]);
    QString failure;
    ASSERT_TRUE(running.start(&failure)) << failure.toStdString();
    ASSERT_TRUE(waitUntil([&] { return running.source.deviceCount() == 2; }, 10s));

    // Shift on the first keyboard, the stand-in on the pipe one: both held.
    ASSERT_TRUE(writeAll(first[1], record({{KEY_LEFTSHIFT, 1}, {KEY_A, 1}})));
    expectEvents(running.waitFor(2), {{EventType::flagsChanged, KeyCodes::leftShift, EventFlags::shift, 0},
                                      {EventType::keyDown, vkA, EventFlags::shift, 0}});
    ASSERT_TRUE(writeAll(pipeEnds[1], record({{KEY_COMPOSE, 1}})));
    expectEvents(running.waitFor(1),
                 {{EventType::flagsChanged, KeyCodes::function, EventFlags::shift | EventFlags::secondaryFn, 0}});

    // The first keyboard is unplugged: its keys come up, the other's stay down.
    ::close(first[1]);
    const std::vector<KeyEvent> released = running.waitFor(2);
    ASSERT_EQ(released.size(), 2u);
    std::set<std::int64_t> codes;
    for (const KeyEvent& event : released)
        codes.insert(event.keyCode);
    EXPECT_EQ(codes, (std::set<std::int64_t>{KeyCodes::leftShift, vkA}));
    EXPECT_EQ(released.back().flags, EventFlags::secondaryFn);
    ASSERT_TRUE(waitUntil([&] { return running.source.deviceCount() == 1; }, 10s));
    EXPECT_TRUE(log.contains(QStringLiteral("the keyboard first keyboard went away")));

    // The stand-in is let go on the pipe keyboard, then that one goes too: nothing more is held.
    ASSERT_TRUE(writeAll(pipeEnds[1], record({{KEY_COMPOSE, 0}})));
    expectEvents(running.waitFor(1), {{EventType::flagsChanged, KeyCodes::function, 0, 0}});
    ::close(pipeEnds[1]);
    ASSERT_TRUE(waitUntil([&] { return running.source.deviceCount() == 0; }, 10s));
    EXPECT_TRUE(running.waitFor(0).empty());

    // With no keyboard left the source waits for one.
    int later[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, later), 0);
    running.source.addDevice(QStringLiteral("later keyboard"), later[0]);
    ASSERT_TRUE(writeAll(later[1], record({{KEY_A, 1}, {KEY_A, 0}})));
    expectEvents(running.waitFor(2), {{EventType::keyDown, vkA, 0, 0}, {EventType::keyUp, vkA, 0, 0}});
    EXPECT_FALSE(running.end().has_value());
    running.stop();
    EXPECT_EQ(running.end(), KeyEventSource::RunEnd::closed);
    ::close(later[1]);
}

// Keyboards in a watched folder: the ones there at the start and the ones that appear later are
// read; other nodes are not. A FIFO stands for a device node; the kernel's keyboard test is replaced.
TEST(EvdevKeySource, KeyboardsAppearingInTheFolderAreRead) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray first = QFile::encodeName(folder.filePath(QStringLiteral("event0")));
    ASSERT_EQ(mkfifo(first.constData(), 0600), 0);
    ASSERT_EQ(mkfifo(QFile::encodeName(folder.filePath(QStringLiteral("mouse0"))).constData(), 0600), 0);

    EvdevKeySource::Options options;
    options.directory = folder.path();
    std::atomic<int> asked{0};
    options.isKeyboard = [&asked](int) {
        ++asked;
        return true;
    };
    RunningSource running(options);
    QString failure;
    ASSERT_TRUE(running.start(&failure)) << failure.toStdString();
    EXPECT_EQ(running.source.deviceCount(), 1);
    EXPECT_EQ(asked.load(), 1); // mouse0 is no event node

    const int firstWriter = ::open(first.constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(firstWriter, 0);
    ASSERT_TRUE(writeAll(firstWriter, record({{KEY_A, 1}, {KEY_A, 0}})));
    expectEvents(running.waitFor(2), {{EventType::keyDown, vkA, 0, 0}, {EventType::keyUp, vkA, 0, 0}});

    const QByteArray second = QFile::encodeName(folder.filePath(QStringLiteral("event7")));
    ASSERT_EQ(mkfifo(second.constData(), 0600), 0);
    ASSERT_TRUE(waitUntil([&] { return running.source.deviceCount() == 2; }, 10s));
    const int secondWriter = ::open(second.constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(secondWriter, 0);
    ASSERT_TRUE(writeAll(secondWriter, record({{KEY_SPACE, 1}, {KEY_SPACE, 0}})));
    expectEvents(running.waitFor(2), {{EventType::keyDown, vkSpace, 0, 0}, {EventType::keyUp, vkSpace, 0, 0}});

    ::close(firstWriter);
    ASSERT_TRUE(waitUntil([&] { return running.source.deviceCount() == 1; }, 10s));
    ::close(secondWriter);
    ASSERT_TRUE(waitUntil([&] { return running.source.deviceCount() == 0; }, 10s));
}

TEST(EvdevKeySource, AFolderWithoutKeyboardsCannotBeOpenedAndSaysWhy) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EvdevKeySource::Options options;
    options.directory = folder.path();
    EvdevKeySource source(options);
    QString failure;
    EXPECT_FALSE(source.open(&failure));
    EXPECT_EQ(failure, QStringLiteral("no keyboard device was found in %1").arg(folder.path()));
    // A node that is not a keyboard (the kernel's test says so of a plain file) counts as none.
    QFile plain(folder.filePath(QStringLiteral("event3")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_EQ(EvdevKeySource::access(folder.path()).readableKeyboards, 0);
    EvdevKeySource again(options);
    EXPECT_FALSE(again.open(&failure));
}

// Through the engine and the hotkey manager: the fn stand-in held (auto-repeating for a long
// time) starts one request and its release ends it; a keyboard unplugged mid-hold ends it too.
TEST(EvdevKeySource, AHoldStartsAndAReleaseEndsOneRequest) {
    std::mutex mutex;
    EvdevKeySource* current = nullptr;
    Hotkeys engine([&]() -> std::unique_ptr<KeyEventSource> {
        auto source = std::make_unique<EvdevKeySource>(handedInOnly());
        std::lock_guard lock(mutex);
        current = source.get();
        return source;
    });
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    HotkeyManager manager(engine, [&] { return now; });
    QStringList calls;
    manager.onHotkeyPressed = [&] { calls << QStringLiteral("pressed"); };
    manager.onHotkeyCancelled = [&] { calls << QStringLiteral("cancelled"); };
    manager.onHotkeyReleased = [&] { calls << QStringLiteral("released"); };
    manager.bindHotkeys(QStringLiteral("fn"), QStringLiteral("⌃ ⇧ T"), QStringLiteral("⌃ ⇧ R"));
    manager.start();
    ASSERT_TRUE(engine.isInitialized());

    const auto plugIn = [&](int* ends) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        std::lock_guard lock(mutex);
        current->addDevice(QStringLiteral("keyboard"), ends[0]);
    };
    const auto pump = [&](int count) { return waitUntil([&] { return calls.size() >= count; }, 10s); };
    int keyboard[2];
    plugIn(keyboard);

    std::vector<std::pair<std::uint16_t, std::int32_t>> hold{{KEY_COMPOSE, 1}};
    for (int i = 0; i < 200; ++i)
        hold.push_back({KEY_COMPOSE, 2});
    std::vector<char> bytes;
    for (const auto& key : hold) {
        const std::vector<char> one = record({key});
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    ASSERT_TRUE(writeAll(keyboard[1], bytes));
    ASSERT_TRUE(pump(2));
    now += 6s;
    ASSERT_TRUE(writeAll(keyboard[1], record({{KEY_COMPOSE, 0}})));
    ASSERT_TRUE(pump(3));
    EXPECT_EQ(calls, QStringList({"cancelled", "pressed", "released"}));
    calls.clear();

    // Held, then the keyboard is pulled out: the hold ends as a release would end it.
    ASSERT_TRUE(writeAll(keyboard[1], record({{KEY_COMPOSE, 1}, {KEY_COMPOSE, 2}})));
    ASSERT_TRUE(pump(2));
    now += 2s;
    ::close(keyboard[1]);
    ASSERT_TRUE(pump(3));
    EXPECT_EQ(calls, QStringList({"cancelled", "pressed", "released"}));
    engine.stop();
}

} // namespace
