#pragma once

// For suites and benchmarks that link VantiroSession and VantiroPlatformFakes: a VantiroService over
// in-process stand-ins for the desktop.
#include "common/UserSettings.h"
#include "focus/DocumentReader.h"
#include "focus/Focus.h"
#include "platform/Defaults.h"
#include "session/VantiroService.h"

#include "FakeFrontWindow.h"
#include "FakeKeySynth.h"
#include "FakeMenuProbe.h"
#include "FakePasteboard.h"
#include "FakeSourceLookup.h"

namespace testsupport {

// A recogniser that never hears anything.
class IdleRecognizer final : public SpeechRecognition {
public:
    QCoro::Task<> initialize() override { co_return; }
    void startListening() override {}
    void stopListening() override {}
    void cancelListening() override {}
    void setOnRecognitionComplete(ResultCallback) override {}
};

// A reader of web pages and files that finds them all empty.
class NoDocuments final : public DocumentReader {
public:
    QCoro::Task<QString> readWebPage(QUrl, std::stop_token) override { co_return QString(); }
    QCoro::Task<QString> readFile(QUrl) override { co_return QString(); }
};

// The application in front as the fake front window reports it.
inline FrontApplication frontApplication(const QString& name, qint64 pid = 4242, quint64 window = 77) {
    FrontApplication a;
    a.window = window;
    a.pid = pid;
    a.localizedName = name;
    a.wmClass = name;
    return a;
}

// A Focus over fakes of the desktop it reads from and types into.
struct FakeFocus {
    FakePasteboard pasteboard;
    FakeFrontWindow frontWindow;
    FakeMenuProbe menuProbe;
    FakeSourceLookup lookup;
    FakeKeySynth keys;
    NoDocuments documents;
    Focus focus{Focus::Services{&pasteboard, &frontWindow, &menuProbe, &lookup, &keys, &documents}};
};

// The parts of a service over the given settings, recogniser and fake desktop; it arms no hotkeys
// and plays no cues. Callers add what their tests look at.
inline VantiroService::Parts serviceParts(UserSettings& settings, Defaults& defaults, SpeechRecognition& recognizer,
                                          FakeFocus& desktop) {
    VantiroService::Parts parts;
    parts.userSettings = &settings;
    parts.defaults = &defaults;
    parts.speechRecognizer = &recognizer;
    parts.focus = &desktop.focus;
    parts.pasteboard = &desktop.pasteboard;
    parts.hotkeysAvailable = false;
    parts.playCue = [](const QString&) {};
    return parts;
}

} // namespace testsupport
