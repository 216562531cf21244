// The real Vantiro executable with the local Whisper model already in its data folder (the tiny
// model of scripts/make-whisper-test-model, which says "Hallo Welt" to anything it hears) and the
// download off: a fresh home past onboarding, the key in the session's keyring, an OpenAI-format
// server on 127.0.0.1, the voice key held by XTest while a recording plays into a pipe microphone.
#include "ExecutableRun.h"
#include "TestKeyring.h"
#include "TestPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <functional>

using namespace std::chrono_literals;
using testsupport::CannedReply;
using testsupport::waitUntil;

namespace {

const QString kKey = QStringLiteral("sk-whisper-0123456789");
const QString kRecording = QStringLiteral(VANTIRO_POCKETSPHINX_DATADIR "/test/data/goforward.raw");
const QString kWhisperSays = QStringLiteral("Hallo Welt");
const QString kModelFolder = QStringLiteral(".local/share/Vantiro/whisper-models/openai_whisper-small");
const QString kStartedNative = QStringLiteral("✅ VTSTT: Started listening with native engine");
const QString kStartedWhisper = QStringLiteral("✅ VTSTT: Started listening with whisper engine");
const QString kUnavailable = QStringLiteral("⚠️ VTSTT: Whisper engine unavailable, staying with native speech: ");

// The engine's two libraries, as the process has them mapped.
QStringList engineLibrariesMapped(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QStringList found;
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(maps unreadable)")};
    const QByteArray all = maps.readAll();
    for (const char* name : {"libonnxruntime.so", "libsherpa-onnx-c-api.so"})
        if (all.contains(name))
            found << QString::fromLatin1(name);
    return found;
}

// What the user said, as the request's user message carries it: its "query" line.
QString spokenQuery(const testsupport::RecordedRequest& request) {
    const QString user = testsupport::userMessage(request);
    static const QRegularExpression query(QStringLiteral("(?:^|\\n)query: (.*?)(?:\\nselected: |$)"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = query.match(user);
    return match.hasMatch() ? match.captured(1).trimmed() : QStringLiteral("(no query in: %1)").arg(user);
}

// The machines the README names for the local engine: AVX2 and FMA, 4 processors for this process,
// 4 GB of memory. Empty when this one is such a machine, else what it lacks.
QString whatThisMachineLacks() {
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    QStringList flags;
    if (cpuinfo.open(QIODevice::ReadOnly))
        for (const QByteArray& line : cpuinfo.readAll().split('\n'))
            if (line.startsWith("flags")) {
                flags =
                    QString::fromLatin1(line.mid(line.indexOf(':') + 1)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
                break;
            }
    cpu_set_t set;
    CPU_ZERO(&set);
    const int processors = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    const qint64 memory = qint64(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGE_SIZE);
    QStringList lacks;
    for (const char* flag : {"avx2", "fma"})
        if (!flags.contains(QLatin1String(flag)))
            lacks << QStringLiteral("no %1").arg(QLatin1String(flag));
    if (processors < 4)
        lacks << QStringLiteral("%1 processors (4 needed)").arg(processors);
    if (memory < qint64(4) * 1000 * 1000 * 1000)
        lacks << QStringLiteral("%1 MB of memory (4000 needed)").arg(memory / 1000000);
    return lacks.join(QStringLiteral(", "));
}

// Two of the processors this process may run on (one where it has only one), as taskset names them.
QString firstTwoProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    QStringList cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus << QString::number(cpu);
    return cpus.join(QLatin1Char(','));
}

class WhisperInTheProgram : public testsupport::ExecutableRun {
protected:
    WhisperInTheProgram() : ExecutableRun(testsupport::buildPath(VANTIRO_EXECUTABLE)) {}

    void SetUp() override {
        prepareRun(kRecording, QStringLiteral("whisper"), kKey);
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_TRUE(QFileInfo::exists(testsupport::buildPath(VANTIRO_SHERPA_ONNX_LIBDIR "/libsherpa-onnx-c-api.so")))
            << "the build did not fetch the engine's libraries (npm pack at configure time)";
        front.start(QStringLiteral("xterm"), {QStringLiteral("-title"), QStringLiteral("Dictation"),
                                              QStringLiteral("-e"), QStringLiteral("cat")});
        ASSERT_TRUE(front.waitForStarted());
        ASSERT_TRUE(
            waitUntil([this] { return !(frontWindow = testsupport::windowOf(front.processId())).isEmpty(); }, 20s));
        server.setDefaultReply(CannedReply{200, testsupport::toolCall(QStringLiteral("speak"), {{"text", "Heard."}})});
    }

    // The tiny model in the folder the engine reads, then spoiled as asked.
    void seedModel(const std::function<bool(const QString& folder)>& spoil = {}) {
        const QString folder = home.filePath(kModelFolder);
        int code = -1;
        QProcess maker;
        maker.setProcessChannelMode(QProcess::MergedChannels);
        maker.start(QStringLiteral("/usr/bin/python3"),
                    {testsupport::sourcePath("scripts/make-whisper-test-model"), folder});
        maker.waitForFinished(120000);
        code = maker.exitStatus() == QProcess::NormalExit ? maker.exitCode() : -1;
        ASSERT_EQ(code, 0) << "make-whisper-test-model failed: " << maker.readAll().toStdString();
        if (spoil) {
            ASSERT_TRUE(spoil(folder));
        }
        // The program checks each file against pinned values: these are the seeded files' own
        // (spoilt ones included, so that the checks after them are what meets the spoiling).
        QFile sums(work.filePath(QStringLiteral("whisper-sums.txt")));
        ASSERT_TRUE(sums.open(QIODevice::WriteOnly));
        for (const QString& name : QDir(folder).entryList(QDir::Files)) {
            QFile file(folder + QLatin1Char('/') + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            sums.write(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() + "  " +
                       QByteArray::number(bytes.size()) + "  " + name.toUtf8() + "\n");
        }
    }

    // `launcher` runs before the program (taskset, to give it fewer processors).
    void startVantiro(const QStringList& launcher = {}) {
        QProcessEnvironment env = programEnvironment();
        env.insert(QStringLiteral("VANTIRO_WHISPER_DOWNLOAD"), QStringLiteral("0"));
        env.insert(QStringLiteral("VANTIRO_WHISPER_MODEL_CHECKSUMS"),
                   work.filePath(QStringLiteral("whisper-sums.txt")));
        launch(env, launcher);
        if (HasFatalFailure())
            return;
        waitUntilArmed();
    }

    // One spoken turn to its end: the result's request sent, or a result without words. Says
    // which engine listened.
    QString turn() {
        const qsizetype results = count(QStringLiteral("Default input device already set"));
        const size_t requests = server.requestCount();
        const qsizetype natives = count(kStartedNative);
        const qsizetype whispers = count(kStartedWhisper);
        speak();
        if (::testing::Test::HasFatalFailure())
            return {};
        EXPECT_TRUE(waitUntil(
            [&] {
                return server.requestCount() > requests ||
                       count(QStringLiteral("Default input device already set")) > results;
            },
            90s))
            << "the turn never ended\n"
            << output.toStdString();
        // A result with words sends its request within moments.
        waitUntil([&] { return server.requestCount() > requests; }, 10s);
        EXPECT_EQ(count(kStartedNative) + count(kStartedWhisper), natives + whispers + 1) << output.toStdString();
        return count(kStartedWhisper) > whispers ? QStringLiteral("whisper") : QStringLiteral("native");
    }

    QStringList queriesFrom(size_t first) {
        QStringList queries;
        const auto requests = server.requests();
        for (size_t i = first; i < requests.size(); ++i)
            queries << spokenQuery(requests[i]);
        return queries;
    }
};

// Idle, nothing of the engine is mapped; the first press is the system engine's and starts the
// engine's load from the folder (no download); once it is warm a press is Whisper's, and its
// text is what the provider is asked.
TEST_F(WhisperInTheProgram, ASeededModelTakesOverAfterTheFirstPressAndItsTextReachesTheProvider) {
    const QString lacks = whatThisMachineLacks();
    seedModel();
    startVantiro();
    ASSERT_FALSE(HasFatalFailure());
    if (!lacks.isEmpty()) {
        // The rule holds the other way too: such a machine never loads the engine.
        EXPECT_TRUE(said(QStringLiteral("💻 VTSTT: Using Native Speech for Intel Mac"))) << output.toStdString();
        EXPECT_EQ(turn(), QStringLiteral("native"));
        EXPECT_EQ(engineLibrariesMapped(vantiro.processId()), QStringList());
        GTEST_SKIP() << "this machine does not qualify for the local Whisper engine (" << lacks.toStdString()
                     << "): the program keeps the system engine, as checked";
    }
    EXPECT_TRUE(said(QStringLiteral("🍎 VTSTT: Using Native Speech initially for Apple Silicon")))
        << output.toStdString();
    EXPECT_EQ(engineLibrariesMapped(vantiro.processId()), QStringList()) << "mapped before the first press";
    EXPECT_FALSE(said(QStringLiteral("WhisperEngine: Starting")));

    EXPECT_EQ(turn(), QStringLiteral("native"));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(said(QStringLiteral("🔄 WhisperEngine: Starting production initialization"))) << output.toStdString();
    const qint64 pid = vantiro.processId();
    ASSERT_TRUE(waitUntil([pid] { return engineLibrariesMapped(pid).size() == 2; }, 120s))
        << engineLibrariesMapped(pid).join(QLatin1Char(' ')).toStdString() << "\n"
        << output.toStdString();
    const QStringList before = queriesFrom(0);
    EXPECT_FALSE(before.contains(kWhisperSays)) << before.join(QLatin1Char('|')).toStdString();

    // The load and the warm-up run in the background; a press made before they end is still
    // the system engine's, as a user would find it.
    const size_t first = server.requestCount();
    QString engine;
    for (int press = 0; press < 6 && engine != QLatin1String("whisper") && !HasFailure(); ++press)
        engine = turn();
    ASSERT_EQ(engine, QStringLiteral("whisper")) << output.toStdString();
    const QStringList queries = queriesFrom(first);
    ASSERT_FALSE(queries.isEmpty()) << output.toStdString();
    EXPECT_EQ(queries.last(), kWhisperSays) << queries.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(said(QStringLiteral("Whisper engine unavailable"))) << output.toStdString();
    expectNoSanitizerReport();
}

// A spoiled model in the folder: the system engine keeps listening and one line says why, whether
// the checks stop the file before the library sees it or the library itself refuses it.
struct Spoiled {
    const char* name;
    std::function<bool(const QString& folder)> spoil;
    const char* why;
    bool reachesTheLibrary;
};

void PrintTo(const Spoiled& s, std::ostream* out) {
    *out << s.name;
}

bool patchFile(const QString& path, const QByteArray& from, const QByteArray& to) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    const qsizetype at = bytes.indexOf(from);
    if (at < 0 || from.size() != to.size())
        return false;
    bytes.replace(at, from.size(), to);
    return file.seek(0) && file.write(bytes) == bytes.size();
}

class SpoiledWhisperModel : public WhisperInTheProgram, public ::testing::WithParamInterface<Spoiled> {};

TEST_P(SpoiledWhisperModel, LeavesTheSystemEngineListeningAndSaysWhyOnce) {
    const QString lacks = whatThisMachineLacks();
    if (!lacks.isEmpty())
        GTEST_SKIP() << "this machine does not qualify for the local Whisper engine (" << lacks.toStdString()
                     << "): the program never reads the model here";
    seedModel(GetParam().spoil);
    startVantiro();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(turn(), QStringLiteral("native"));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([this] { return said(kUnavailable); }, 120s)) << output.toStdString();
    const qsizetype at = output.indexOf(kUnavailable);
    const QString line = output.mid(at, output.indexOf(QLatin1Char('\n'), at) - at);
    EXPECT_TRUE(line.contains(QLatin1String(GetParam().why))) << line.toStdString();
    EXPECT_EQ(engineLibrariesMapped(vantiro.processId()).isEmpty(), !GetParam().reachesTheLibrary)
        << engineLibrariesMapped(vantiro.processId()).join(QLatin1Char(' ')).toStdString();

    // The next presses are the system engine's, and what it heard goes to the provider.
    const size_t first = server.requestCount();
    for (int press = 0; press < 6 && server.requestCount() == first && !HasFailure(); ++press)
        EXPECT_EQ(turn(), QStringLiteral("native"));
    const QStringList queries = queriesFrom(first);
    ASSERT_FALSE(queries.isEmpty()) << "the system engine sent nothing\n" << output.toStdString();
    EXPECT_FALSE(queries.last().isEmpty());
    EXPECT_NE(queries.last(), kWhisperSays);
    EXPECT_EQ(count(kUnavailable), 1) << output.toStdString();
    EXPECT_FALSE(said(kStartedWhisper));
    expectNoSanitizerReport();
}

INSTANTIATE_TEST_SUITE_P(
    Models, SpoiledWhisperModel,
    ::testing::Values(Spoiled{"CutOffEncoder",
                              [](const QString& folder) {
                                  const QString encoder = folder + QStringLiteral("/small-encoder.int8.onnx");
                                  return QFile::resize(encoder, QFileInfo(encoder).size() / 2);
                              },
                              "small-encoder.int8.onnx is damaged or incomplete", false},
                      // Passes the checks; the library throws on the unknown operator.
                      Spoiled{"UnknownOperator",
                              [](const QString& folder) {
                                  return patchFile(folder + QStringLiteral("/small-encoder.int8.onnx"), "Tanh", "Tanx");
                              },
                              "does not load", true}),
    [](const ::testing::TestParamInfo<Spoiled>& tested) { return std::string(tested.param.name); });

// Limited to two processors (as a small machine is), the program never loads the engine, though
// the model is there.
TEST_F(WhisperInTheProgram, OnTwoProcessorsTheModelIsNeverLoaded) {
    seedModel();
    startVantiro({QStringLiteral("taskset"), QStringLiteral("--cpu-list"), firstTwoProcessors()});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(said(QStringLiteral("💻 VTSTT: Using Native Speech for Intel Mac"))) << output.toStdString();
    EXPECT_EQ(turn(), QStringLiteral("native"));
    EXPECT_EQ(turn(), QStringLiteral("native"));
    EXPECT_FALSE(said(QStringLiteral("WhisperEngine: Starting"))) << output.toStdString();
    EXPECT_EQ(engineLibrariesMapped(vantiro.processId()), QStringList());
    expectNoSanitizerReport();
}

} // namespace
