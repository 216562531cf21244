#pragma once

// The real Vantiro executable driven from outside as a user meets it: a fresh home past
// onboarding, the key in the session's keyring, an OpenAI-format server on 127.0.0.1, a recording
// played into a pipe microphone while the voice key is held (or `Vantiro --toggle` run), and what
// the program prints read as it comes.
#include "LaunchedProgram.h"
#include "LoopbackServer.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace testsupport {

// Runs a program to its end (a minute at most), with `input` on its standard input when given;
// its exit code in *code (-1 when it crashed or did not end). Its output, trimmed.
QString runCommand(const QString& program, const QStringList& args, const QByteArray& input = {}, int* code = nullptr);

// How many capture streams of the process the sound server has.
int captureStreamsOf(qint64 pid);

// Whether another client holds Ctrl+Shift+T, the default text-mode combination: Vantiro grabs it
// once its hotkeys are armed, so a grab of ours is refused from then on.
bool hotkeysArmed();

// The last visible X11 window of the process; empty while it shows none.
QString windowOf(qint64 pid);

// The PRIMARY selection's text, as xclip reads it.
QString primarySelection();

// One OpenAI chat-completion reply that calls a tool with these arguments.
std::string toolCall(const QString& name, const QJsonObject& arguments);

// The text of a request's user message (its text part when an image goes with it).
QString userMessage(const RecordedRequest& request);

// The image that goes with a request's user message (a data address); nothing when none goes.
std::optional<QImage> userImage(const RecordedRequest& request);

// What stands between a label of a user message ("selected", "app", ...) and the next label.
QString field(const QString& user, const QString& label, const QString& nextLabel);

class ExecutableRun : public ::testing::Test {
protected:
    // How the user starts and ends a spoken turn: the voice key (Menu, the fn stand-in) held, or
    // `Vantiro --toggle` run before and after, as a desktop shortcut runs it.
    enum class Press { HeldKey, Toggle };

    explicit ExecutableRun(const QString& executable) : m_executable(executable) {}

    // Ends the programs, unloads the sound modules and takes the key out of the keyring.
    void TearDown() override;

    // The microphone, the key and the settings, named after `tag` ("vt_<tag>_mic", "Vantiro <tag>");
    // skipped outside scripts/test-env, whose keyring is the run's own.
    void prepareRun(const QString& recording, const QString& tag, const QString& key);
    // The recording resampled to 48 kHz, and the default source a pipe that plays what is written
    // into it.
    void prepareMicrophone(const QString& recording, const QString& sourceName);
    // A sound server module, unloaded at the end: its index, or empty when it did not load.
    QString loadModule(const QStringList& args);
    // The provider's key in the session's keyring, where Vantiro looks for it.
    void storeKey(const QString& label, const QString& key);
    // Onboarding done, all permissions given, the OpenAI provider at the loopback server.
    void writeSettings();

    // The session's environment with the fresh home, in English (it picks the recogniser's model).
    QProcessEnvironment programEnvironment() const;
    // Vantiro started in `env`; `launcher` runs before it when given (taskset, say).
    void launch(const QProcessEnvironment& env, const QStringList& launcher = {});
    // The launch report printed (its last line here, with no tray host), the hotkeys armed, and the
    // short capture the recogniser makes at start-up over: an idle program holds no capture stream.
    // `armed` tells that the hotkeys are in place; by default a grab of Ctrl+Shift+T is refused.
    void waitUntilArmed(const std::function<bool()>& armed = {});
    // On a Wayland desktop, as a user starts it: its platform chosen by itself, once the report is
    // printed (the desktop's own hotkeys then bound) and a first turn has warmed it up.
    void launchArmedOnWayland(QProcessEnvironment env);
    // On a Wayland desktop, its platform chosen by itself, until the launch report has printed
    // `lastLine`; the report is printed for whoever reads the run.
    void launchOnWaylandAndAwaitReport(const QString& lastLine);

    // Whether Vantiro has printed the words so far (it reads what came); `said({})` just reads.
    bool said(const QString& words);
    qsizetype count(const QString& words);

    // `Vantiro --toggle`: it hands the toggle over and ends.
    void toggle();
    // The turn's start (with the front window activated first, when there is one) and its end.
    void press();
    void release();
    // How many times Vantiro has said it started listening.
    qsizetype timesListening();
    // Until the program listens with a capture stream of its own: more start lines than
    // `startedBefore` (the short capture it makes at start-up prints none).
    void awaitListening(qsizetype startedBefore);
    // The recording written into the microphone on `writer`, held until the sound server has taken
    // it all and at least as long as a speaker takes to say it, and a margin (the server reads the
    // pipe faster than it plays). The caller joins `writer`.
    void playRecording();
    // A whole turn: press, the recording, `beforeRelease` while still listening, release.
    void speak(const std::function<void()>& beforeRelease = {});
    // The recogniser prepares itself after the start and prints nothing when it is ready: a spoken
    // turn that reaches the provider shows it is. Requests are counted from `base` after it.
    void warmUp();
    // The package's desktop entry with this executable's path, written as
    // `<folder>/applications/com.vantiro.Vantiro.desktop` into each data folder, as a package
    // install puts it where the desktop looks; its text in *text when asked.
    void installPackagedEntry(const QStringList& dataFolders, QByteArray* text = nullptr);
    // The first request after the warm-up, once it has come (within a minute).
    std::optional<RecordedRequest> request();

    // No sanitizer report and no crash so far.
    void expectNoSanitizerReport();

    LoopbackServer server;
    QTemporaryDir home;
    QTemporaryDir work;
    QStringList modules;
    QByteArray speech48;
    QString fifo;
    std::thread writer;
    std::atomic<bool> written{false};
    QProcess front;
    QProcess other; // a second client, when a test needs one
    QString frontWindow;
    QProcess vantiro;
    QString output;
    size_t base = 0; // requests sent before the test's own turns
    Press pressBy = Press::HeldKey;
    // Where xdotool reaches no key (Wayland): how the voice key goes down (true) and up instead.
    std::function<void(bool down)> holdVoiceKey;

private:
    QString m_executable;
    bool m_keyStored = false;
    // The sound server's events from before the launch: the start-up capture's stream is seen to
    // open and close, however briefly it lives.
    QProcess m_soundEvents;
    QString m_soundEventText;
};

} // namespace testsupport
