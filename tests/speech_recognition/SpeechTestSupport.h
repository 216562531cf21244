/*
 * Supplies speech tests with a known recording, a grammar that fits it, and replacements for the
 * parts of the recogniser's surroundings that a test has to watch or control. Audio starts as a
 * headerless raw file, goes through sox into a temporary WAV file and reaches the recogniser
 * through a factory that wraps every input in a counting shell. Results end up in a log behind a
 * mutex, and waits go to an object that records them and can hold them back. The input counters
 * are static, so a test that reads them has to reset them first. The PulseAudio helpers run pactl
 * and read back its text or JSON.
 */
#pragma once

#include "VTSTT/SpeechEnvironment.h"
#include "VTSTT/SpeechRecognizer.h"
#include "VTSTT/VTSTT.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace speechtest {

inline QString testData(const QString& name) {
    return QStringLiteral(VANTIRO_POCKETSPHINX_DATADIR "/test/data/") + name;
}

// The general English model with the "go forward" grammar: exact on that recording.
inline RecognizerConfig grammarConfig() {
    // A missing configuration yields a default one rather than an error, so callers can tell by
    // its empty acousticModel.
    auto config = SpeechRecognizer::configForLocale(QLocale(QStringLiteral("en_US")));
    if (!config)
        return {};
    config->grammar = testData(QStringLiteral("goforward.gram"));
    return *config;
}

// Runs a program to its end, blocking the calling thread for up to 30 seconds. Output is trimmed,
// so a number printed with a newline can be passed straight back as an argument, as PulseModules
// does with module indexes.
inline QString runTool(const QString& program, const QStringList& args, int* exitCode = nullptr) {
    QProcess process;
    process.start(program, args);
    process.waitForFinished(30000);
    // A crashed tool reports -1, so a caller that compares with 0 counts it as failed.
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Converts audio with sox; `inputArgs` describe a raw input when needed.
inline bool sox(const QStringList& args) {
    int code = -1;
    runTool(QStringLiteral("sox"), args, &code);
    return code == 0;
}

// Raw audio has no header, so sox must be told rate, encoding, width and channels, and these
// options have to stand before the file they describe.
inline QStringList rawGoForward() {
    return {QStringLiteral("-t"),
            QStringLiteral("raw"),
            QStringLiteral("-r"),
            QStringLiteral("16000"),
            QStringLiteral("-e"),
            QStringLiteral("signed"),
            QStringLiteral("-b"),
            QStringLiteral("16"),
            QStringLiteral("-c"),
            QStringLiteral("1"),
            testData(QStringLiteral("goforward.raw"))};
}

// The "go forward" recording as a WAV file, converted by sox with the given output options.
inline QString goForwardWav(const QTemporaryDir& dir, const QString& name, const QStringList& outputOptions = {}) {
    const QString path = dir.filePath(name);
    // The output options go between input and output path because sox applies options to the file
    // that follows them. An empty return means the conversion failed.
    if (!sox(rawGoForward() + outputOptions + QStringList{path}))
        return {};
    return path;
}

// An input that counts how many of its kind are open (started and not yet stopped or destroyed).
class TrackedInput final : public AudioInput {
public:
    // Shared by all instances, since a test never holds the inputs that the factory hands out.
    static inline std::atomic<int> open{0};
    static inline std::atomic<int> made{0};
    explicit TrackedInput(std::unique_ptr<AudioInput> inner) : m_inner(std::move(inner)) { ++made; }
    ~TrackedInput() override { close(); }
    void installTap(Tap tap) override { m_inner->installTap(std::move(tap)); }
    void removeTap() override { m_inner->removeTap(); }
    void start() override {
        // The inner input starts first: if it throws, nothing has been counted as open.
        m_inner->start();
        // Starting twice counts once, which keeps the count equal to the number of open inputs.
        if (!m_open) {
            m_open = true;
            ++open;
        }
    }
    void stop() override {
        m_inner->stop();
        close();
    }
    bool isRunning() const override { return m_inner->isRunning(); }

private:
    void close() {
        // Reached from both stop() and the destructor; the flag makes an input that is stopped and
        // then destroyed lower the count only once.
        if (m_open) {
            m_open = false;
            --open;
        }
    }
    std::unique_ptr<AudioInput> m_inner;
    bool m_open = false;
};

// The factory copies its arguments, and each call builds a new reader for the same file, so every
// utterance can get the recording from its beginning.
inline AudioInputFactory trackedWav(const QString& path, int chunkFrames = 2048, int intervalMs = 0) {
    return
        [=] { return std::make_unique<TrackedInput>(std::make_unique<WavFileInput>(path, chunkFrames, intervalMs)); };
}

// Collects the results a recogniser delivers.
struct ResultLog {
    std::mutex mutex;
    QList<VTSTTResult> results;
    void add(const VTSTTResult& r) {
        std::lock_guard lock(mutex);
        results.append(r);
    }
    qsizetype count() {
        std::lock_guard lock(mutex);
        return results.size();
    }
    // Returns a copy made under the lock, so a later add() can't disturb it. The index must be
    // below count().
    VTSTTResult at(qsizetype i) {
        std::lock_guard lock(mutex);
        return results.at(i);
    }
};

// Waits that return at once, counted; or held until released.
struct FakeSleep {
    QList<std::chrono::milliseconds> asked;
    bool hold = false;
    bool released = false;
    // The returned function keeps a pointer to this object, which therefore has to outlive whoever
    // sleeps through it.
    SpeechEnvironment::Sleep function() {
        return [this](std::chrono::milliseconds duration) -> QCoro::Task<void> { return wait(duration); };
    }
    QCoro::Task<void> wait(std::chrono::milliseconds duration);
};

// PulseAudio modules loaded for one test and unloaded after it.
class PulseModules {
public:
    ~PulseModules() {
        for (const QString& index : m_modules)
            runTool(QStringLiteral("pactl"), {QStringLiteral("unload-module"), index});
    }
    QString load(const QStringList& args) {
        int code = -1;
        const QString index =
            runTool(QStringLiteral("pactl"), QStringList{QStringLiteral("load-module")} + args, &code);
        // Only loaded modules are remembered, so the destructor never tries to unload one that
        // failed.
        if (code == 0)
            m_modules.append(index);
        return code == 0 ? index : QString();
    }

private:
    QStringList m_modules;
};

// Output that isn't a JSON array gives an empty array, which callers see as no entries.
inline QJsonArray pactlJson(const QStringList& args) {
    return QJsonDocument::fromJson(
               runTool(QStringLiteral("pactl"), QStringList{QStringLiteral("-f"), QStringLiteral("json")} + args)
                   .toUtf8())
        .array();
}

// Open recording streams of this process.
inline int sourceOutputsOfThisProcess() {
    int count = 0;
    // PulseAudio properties are strings, so the process id is compared as text.
    const QString pid = QString::number(QCoreApplication::applicationPid());
    for (const QJsonValue& v : pactlJson({QStringLiteral("list"), QStringLiteral("source-outputs")}))
        if (v.toObject()
                .value(QLatin1String("properties"))
                .toObject()
                .value(QLatin1String("application.process.id"))
                .toString() == pid)
            ++count;
    return count;
}

} // namespace speechtest

#include <qcoro/qcorotimer.h>

// The request is recorded before any waiting, so a test can see it while the sleep is still held.
// A held sleep looks at the flag every 5 ms from the event loop, so after setting released a test
// must let the loop run.
inline QCoro::Task<void> speechtest::FakeSleep::wait(std::chrono::milliseconds duration) {
    asked.append(duration);
    while (hold && !released)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
}
