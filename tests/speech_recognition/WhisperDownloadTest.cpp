// The Whisper model's download at first use, against a loopback server standing in for the model
// repository, and the model it brings loaded by the real engine.
#include "VTSTT/WhisperModelDownload.h"

#include "WhisperModelFixture.h"

#include "ConsoleCapture.h"
#include "LoopbackServer.h"
#include "RunTask.h"

#include "FakeSystemInfo.h"

#include "platform/AppPaths.h"
#include "platform/HttpClient.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QRegularExpression>

#include <sys/resource.h>

#include <csignal>

using namespace speechtest;
using namespace whispertest;
using testsupport::CannedReply;
using testsupport::ConsoleCapture;
using testsupport::LoopbackServer;
using testsupport::runTask;

namespace {

class WhisperDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(haveLibraries());
        ASSERT_TRUE(dir.isValid());
        source.folder = dir.filePath(QStringLiteral("source"));
        ASSERT_TRUE(makeModel(source.folder));
        for (const QString& name : source.names()) {
            QFile file(source.folder + QLatin1Char('/') + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            served[name.toStdString()] = bytes.toStdString();
            sha[name.toStdString()] = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
            pins.append({name, bytes.size(), QByteArray::fromStdString(sha[name.toStdString()])});
        }
        // The program's own path reads the values from the file the environment names.
        QFile sums(dir.filePath(QStringLiteral("sums.txt")));
        ASSERT_TRUE(sums.open(QIODevice::WriteOnly));
        for (const WhisperFilePin& pin : pins)
            sums.write(pin.sha256 + "  " + QByteArray::number(pin.size) + "  " + pin.name.toUtf8() + "\n");
        sums.close();
        qputenv("VANTIRO_WHISPER_MODEL_CHECKSUMS", sums.fileName().toUtf8());
        target.folder = dir.filePath(QStringLiteral("data/whisper"));
        server.setHandler([this](const testsupport::RecordedRequest& request) { return serve(request); });
    }

    void TearDown() override { qunsetenv("VANTIRO_WHISPER_MODEL_CHECKSUMS"); }

    // The repository: every file with its size and SHA-256 in the headers, as Hugging Face
    // announces them for large files (a plain mirror announces neither; nothing relies on them);
    // a range is answered from where it starts. A damaged file has one byte changed.
    CannedReply serve(const testsupport::RecordedRequest& request) {
        const std::string name = request.path.substr(request.path.rfind('/') + 1);
        if (!served.count(name) || missing.count(name))
            return {404, "Entry not found", "text/plain"};
        std::string body = served.at(name);
        if (damaged[name] > 0) {
            --damaged[name];
            body[body.size() / 2] ^= 0x5a;
        }
        CannedReply reply;
        reply.contentType = "application/octet-stream";
        reply.headers = {{"X-Linked-Size", std::to_string(body.size())},
                         {"X-Linked-ETag", "\"" + (wrongSha.count(name) ? std::string(64, 'a') : sha.at(name)) + "\""}};
        if (request.hasHeader("Range")) {
            partSizeAtRange.push_back(
                QFileInfo(target.folder + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".part"))
                    .size());
            // The server library cuts the range out and adds its Content-Range.
            reply.status = 206;
            reply.body = body;
            return reply;
        }
        if (cutOnce.erase(name)) {
            reply.pieces = {body.substr(0, body.size() / 2)};
            reply.cutAfterPieces = true;
            return reply;
        }
        reply.body = body;
        return reply;
    }

    QUrl base() const { return QUrl(server.url(QStringLiteral("/csukuangfj/sherpa-onnx-whisper-small/resolve/main"))); }

    std::optional<QString> download() {
        progress.clear();
        WhisperModelDownload job(http, target, base(), pins, [this](const QString& text) { progress.append(text); });
        try {
            runTask(job.run(), std::chrono::seconds(60));
        } catch (const WhisperModelError& e) {
            return QString::fromUtf8(e.what());
        }
        return std::nullopt;
    }

    QStringList filesIn(const QString& folder) const {
        QStringList names = QDir(folder).entryList(QDir::Files);
        names.sort();
        return names;
    }

    bool sameAsServed(const QString& name) const {
        QFile file(target.folder + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) && file.readAll().toStdString() == served.at(name.toStdString());
    }

    QTemporaryDir dir;
    WhisperModelFiles source, target;
    std::map<std::string, std::string> served, sha;
    std::set<std::string> missing, wrongSha, cutOnce;
    std::map<std::string, int> damaged;  // how many more times a file is served damaged
    QList<WhisperFilePin> pins;          // the tiny model's own values, as the program pins the real ones
    std::vector<qint64> partSizeAtRange; // what the client had kept when it asked for a range
    LoopbackServer server;
    QtHttpClient http;
    QStringList progress;
};

TEST_F(WhisperDownloadTest, FetchesEveryFileChecksItAndTheEngineLoadsIt) {
    EXPECT_EQ(download(), std::nullopt);
    EXPECT_EQ(filesIn(target.folder),
              (QStringList{"small-decoder.int8.onnx", "small-encoder.int8.onnx", "small-tokens.txt"}));
    for (const QString& name : target.names())
        EXPECT_TRUE(sameAsServed(name)) << name.toStdString();
    ASSERT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(server.requests()[0].path, "/csukuangfj/sherpa-onnx-whisper-small/resolve/main/small-encoder.int8.onnx");
    const QString encoderSize = whisperSizeText(qint64(served.at("small-encoder.int8.onnx").size()));
    EXPECT_TRUE(progress.contains(QStringLiteral("Downloading Whisper multilingual AI model... small-encoder.int8.onnx "
                                                 "100% (%1 of %1)")
                                      .arg(encoderSize)))
        << progress.join(QLatin1Char('\n')).toStdString();
    auto engine = createSherpaTranscriber(target, libraryFolder(), 1);
    const auto said = engine->transcribe(std::vector<float>(16000, 0.2f), WhisperEngine::decodingOptions("de", false));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said.front().text.trimmed(), kSaid);
    // Present files are used as they are: nothing is asked again.
    EXPECT_EQ(download(), std::nullopt);
    EXPECT_EQ(server.requestCount(), 3u);
}

// Files put there by hand are checked as downloaded ones are: the pinned ones are used as they
// are; another model's, or a tampered one, counts as absent and is fetched again.
TEST_F(WhisperDownloadTest, AFolderFilledByHandIsCheckedAsADownloadIs) {
    ASSERT_TRUE(makeModel(target.folder));
    EXPECT_EQ(download(), std::nullopt);
    EXPECT_EQ(server.requestCount(), 0u);

    ASSERT_TRUE(patchFile(target.tokens(), " 1\n", " 9\n"));
    EXPECT_EQ(download(), std::nullopt);
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.lastRequest().path, "/csukuangfj/sherpa-onnx-whisper-small/resolve/main/small-tokens.txt");
    EXPECT_TRUE(sameAsServed(target.tokensName()));

    QDir(target.folder).removeRecursively();
    ASSERT_TRUE(makeModel(target.folder, {QStringLiteral("--text"), QStringLiteral("von Hand")}));
    EXPECT_EQ(download(), std::nullopt);
    for (const QString& name : target.names())
        EXPECT_TRUE(sameAsServed(name)) << name.toStdString();
    auto engine = createSherpaTranscriber(target, libraryFolder(), 1);
    EXPECT_EQ(engine->transcribe(std::vector<float>(16000, 0.2f), std::nullopt).front().text.trimmed(), kSaid);
}

// A file that arrives damaged is fetched once more; the mirror's headers play no part.
TEST_F(WhisperDownloadTest, AFileThatArrivesDamagedIsFetchedOnceMore) {
    damaged["small-tokens.txt"] = 1;
    wrongSha = {"small-tokens.txt"}; // what a server announces is not what decides
    EXPECT_EQ(download(), std::nullopt);
    for (const QString& name : target.names())
        EXPECT_TRUE(sameAsServed(name)) << name.toStdString();
    int asked = 0;
    for (const auto& request : server.requests())
        asked += request.path.ends_with("/small-tokens.txt");
    EXPECT_EQ(asked, 2);
}

TEST_F(WhisperDownloadTest, ACutTransferResumesWhereItStopped) {
    cutOnce = {"small-encoder.int8.onnx"};
    const auto failure = download();
    EXPECT_EQ(failure, std::nullopt) << failure.value_or(QString()).toStdString();
    for (const QString& name : target.names())
        EXPECT_TRUE(sameAsServed(name)) << name.toStdString();
    // Qt may send a cut request once more by itself before it reports the cut; what counts is
    // that the one range asked for starts where the kept part ends.
    std::vector<std::string> ranges;
    std::map<std::string, int> asked;
    for (const auto& request : server.requests()) {
        ++asked[request.path.substr(request.path.rfind('/') + 1)];
        if (request.hasHeader("Range"))
            ranges.push_back(request.header("Range"));
    }
    ASSERT_EQ(ranges.size(), 1u);
    ASSERT_EQ(partSizeAtRange.size(), 1u);
    EXPECT_GT(partSizeAtRange[0], 0);
    EXPECT_LT(partSizeAtRange[0], qint64(served.at("small-encoder.int8.onnx").size()));
    EXPECT_EQ(ranges[0], "bytes=" + std::to_string(partSizeAtRange[0]) + "-");
    EXPECT_GE(asked["small-encoder.int8.onnx"], 2);
    EXPECT_EQ(asked["small-decoder.int8.onnx"], 1);
    EXPECT_EQ(asked["small-tokens.txt"], 1);
    EXPECT_EQ(filesIn(target.folder).filter(QStringLiteral(".part")), QStringList());
}

TEST_F(WhisperDownloadTest, FailuresSayWhyAndLeaveNothingToLoad) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* why;
        QStringList left; // files in the folder afterwards
    };
    const Case cases[] = {
        {"not found",
         [this] { missing = {"small-decoder.int8.onnx"}; },
         "the download of small-decoder.int8.onnx failed: HTTP 404",
         {"small-encoder.int8.onnx"}},
        {"damaged twice",
         [this] { damaged["small-encoder.int8.onnx"] = 2; },
         "small-encoder.int8.onnx arrived twice but is not the file the program was made with: "
         "small-encoder.int8.onnx does not match its pinned SHA-256",
         {}},
        {"no value pinned",
         [this] { pins.removeIf([](const WhisperFilePin& pin) { return pin.name.endsWith("tokens.txt"); }); },
         "no size and SHA-256 are known for small-tokens.txt",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(target.folder).removeRecursively();
        missing.clear();
        damaged.clear();
        const QList<WhisperFilePin> allPins = pins;
        c.arrange();
        const auto why = download();
        ASSERT_TRUE(why.has_value());
        EXPECT_TRUE(why->contains(QString::fromUtf8(c.why))) << why->toStdString();
        EXPECT_EQ(filesIn(target.folder), c.left);
        EXPECT_THROW(createSherpaTranscriber(target, libraryFolder(), 1), WhisperModelError);
        pins = allPins;
    }
}

// With the download turned off, a missing model is reported and nothing is asked of the network.
TEST_F(WhisperDownloadTest, TurnedOffItFetchesNothing) {
    QTemporaryDir data;
    AppPaths::overrideApplicationSupportBase(data.path());
    qputenv("VANTIRO_WHISPER_MODEL_URL", base().toString().toUtf8());
    qputenv("VANTIRO_WHISPER_DOWNLOAD", "0");
    const auto prepare = SpeechEnvironment::standard()->prepareWhisperModel;
    std::optional<QString> why;
    try {
        runTask(prepare(WhisperConfiguration{}, {}), std::chrono::seconds(30));
    } catch (const std::exception& e) {
        why = QString::fromUtf8(e.what());
    }
    ASSERT_TRUE(why.has_value());
    EXPECT_TRUE(why->contains(QStringLiteral("the model download is turned off"))) << why->toStdString();
    EXPECT_EQ(server.requestCount(), 0u);
    // A folder filled by hand is still used, once its files are the pinned ones.
    const QString folder = whisperModelFolder(QStringLiteral("small"));
    ASSERT_TRUE(makeModel(folder));
    EXPECT_NO_THROW(runTask(prepare(WhisperConfiguration{}, {}), std::chrono::seconds(30)));
    ASSERT_TRUE(patchFile(folder + QStringLiteral("/small-tokens.txt"), " 1\n", " 9\n"));
    why.reset();
    try {
        runTask(prepare(WhisperConfiguration{}, {}), std::chrono::seconds(30));
    } catch (const std::exception& e) {
        why = QString::fromUtf8(e.what());
    }
    ASSERT_TRUE(why.has_value());
    EXPECT_TRUE(why->startsWith(QStringLiteral("small-tokens.txt does not match its pinned SHA-256")))
        << why->toStdString();
    EXPECT_TRUE(why->endsWith(QStringLiteral("and the model download is turned off"))) << why->toStdString();
    EXPECT_EQ(server.requestCount(), 0u);
    qunsetenv("VANTIRO_WHISPER_MODEL_URL");
    AppPaths::resetOverrides();
}

// The README's recipe: a plain mirror (python3 -m http.server over a folder holding the three
// files, announcing no checksum) named by VANTIRO_WHISPER_MODEL_URL gives a model the engine
// loads; a tampered tokens file in the model folder is refused and fetched again.
TEST_F(WhisperDownloadTest, APlainMirrorServesTheModel) {
    QProcess mirror;
    mirror.setWorkingDirectory(source.folder);
    mirror.setProcessChannelMode(QProcess::MergedChannels);
    mirror.start(python(), {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                            QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("0")});
    ASSERT_TRUE(mirror.waitForStarted());
    QString said;
    const QRegularExpression serving(QStringLiteral("port (\\d+)"));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            mirror.waitForReadyRead(20);
            said += QString::fromUtf8(mirror.readAll());
            return serving.match(said).hasMatch();
        },
        std::chrono::seconds(30)))
        << said.toStdString();
    const QString url = QStringLiteral("http://127.0.0.1:") + serving.match(said).captured(1);
    QTemporaryDir data;
    AppPaths::overrideApplicationSupportBase(data.path());
    qputenv("VANTIRO_WHISPER_MODEL_URL", url.toUtf8());
    const QByteArray downloadSetting = qgetenv("VANTIRO_WHISPER_DOWNLOAD");
    qputenv("VANTIRO_WHISPER_DOWNLOAD", "1");
    const auto prepare = SpeechEnvironment::standard()->prepareWhisperModel;
    const auto prepared = [&]() -> std::optional<QString> {
        try {
            runTask(prepare(WhisperConfiguration{}, {}), std::chrono::seconds(60));
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return std::nullopt;
    };
    WhisperModelFiles model;
    model.folder = whisperModelFolder(QStringLiteral("small"));
    EXPECT_EQ(prepared(), std::nullopt);
    auto engine = createSherpaTranscriber(model, libraryFolder(), 1);
    EXPECT_EQ(engine->transcribe(std::vector<float>(16000, 0.2f), WhisperEngine::decodingOptions("de", false))
                  .front()
                  .text.trimmed(),
              kSaid);
    engine.reset();
    ASSERT_TRUE(patchFile(model.tokens(), " 1\n", " 9\n"));
    EXPECT_EQ(prepared(), std::nullopt);
    QFile tokens(model.tokens());
    ASSERT_TRUE(tokens.open(QIODevice::ReadOnly));
    EXPECT_EQ(tokens.readAll().toStdString(), served.at("small-tokens.txt"));
    // Asked for once by each preparation; the mirror logs each request as it answers it.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        mirror.waitForReadyRead(20);
        said += QString::fromUtf8(mirror.readAll());
        return said.count(QStringLiteral("GET /small-tokens.txt")) >= 2;
    }));
    EXPECT_EQ(said.count(QStringLiteral("GET /small-tokens.txt")), 2) << said.toStdString();
    mirror.kill();
    mirror.waitForFinished();
    qunsetenv("VANTIRO_WHISPER_MODEL_URL");
    qputenv("VANTIRO_WHISPER_DOWNLOAD", downloadSetting);
    AppPaths::resetOverrides();
}

// A full disk, as a file-size limit: the write fails, the partial file goes, the process lives.
TEST_F(WhisperDownloadTest, AFullDiskFailsTheDownloadNotTheProgram) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = 4096; // the encoder is larger
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto why = download();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    ASSERT_TRUE(why.has_value());
    EXPECT_TRUE(why->startsWith(QStringLiteral("cannot write ") + target.encoder() + QStringLiteral(".part")))
        << why->toStdString();
    EXPECT_EQ(filesIn(target.folder), QStringList());
}

// The program's own path: nothing of the engine before the first press of the key; then the
// download into the data folder from the address in the environment, its progress in
// initializationProgress, and the next press on Whisper; or PocketSphinx kept, with one line
// saying why.
TEST_F(WhisperDownloadTest, TheFacadeDownloadsAtFirstUseThenSwitches) {
    QTemporaryDir data;
    AppPaths::overrideApplicationSupportBase(data.path());
    qputenv("VANTIRO_WHISPER_MODEL_URL", base().toString().toUtf8());
    const QByteArray downloadSetting = qgetenv("VANTIRO_WHISPER_DOWNLOAD"); // the test environment's: off
    qputenv("VANTIRO_WHISPER_DOWNLOAD", "1");
    const QString wav = goForwardWav(dir, QStringLiteral("go.wav"));
    ASSERT_FALSE(wav.isEmpty());
    HardwareDetector detector(nullptr, [] { return true; });
    FakeSleep sleep;
    auto engineMapped = [] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libonnxruntime.so");
    };
    for (const bool works : {false, true}) {
        SCOPED_TRACE(works);
        missing = works ? std::set<std::string>{} : std::set<std::string>{"small-tokens.txt"};
        auto environment = SpeechEnvironment::standard(QLocale(QStringLiteral("en_US")));
        environment->hardwareDetector = &detector;
        environment->sleep = sleep.function();
        environment->speechAuthorized = [] { return true; };
        environment->microphoneAuthorized = [] { return true; };
        environment->makeAudioInput = trackedWav(wav);
        const RecognizerConfig config = grammarConfig();
        environment->makeRecognizer = [config] { return std::make_shared<SpeechRecognizer>(config); };
        VTSTT stt(environment);
        ResultLog log;
        stt.onRecognitionComplete = [&](const VTSTTResult& r) { log.add(r); };
        QStringList texts;
        QObject::connect(&stt, &VTSTT::initializationProgressChanged, [&](const QString& t) { texts.append(t); });
        ConsoleCapture console;
        const std::size_t asked = server.requestCount();
        runTask(stt.initialize(), std::chrono::seconds(60));
        EXPECT_EQ(stt.initializationProgress(), QStringLiteral("Ready for speech recognition"));
        EXPECT_FALSE(stt.hasStartedWhisperDownload());
        EXPECT_EQ(server.requestCount(), asked);
        if (!works) {
            EXPECT_FALSE(engineMapped()); // the tray process has not mapped onnxruntime
        }

        // The first press: PocketSphinx hears it while the model comes and loads.
        stt.startListening();
        ASSERT_TRUE(testsupport::waitUntil([&] { return stt.isListening(); }));
        EXPECT_EQ(stt.currentEngine(), VTSTT::SpeechEngine::native);
        EXPECT_TRUE(stt.hasStartedWhisperDownload());
        stt.stopListening();
        ASSERT_TRUE(testsupport::waitUntil([&] { return log.count() == 1; }, std::chrono::seconds(30)));
        EXPECT_EQ(log.at(0).text(), QStringLiteral("go forward ten meters"));
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                return stt.initializationProgress() == QStringLiteral("Using native speech recognition") ||
                       stt.isWhisperReady();
            },
            std::chrono::seconds(60)));
        // The second start fetches only what the first could not.
        const QString fetched = works ? QStringLiteral("small-tokens.txt") : QStringLiteral("small-encoder.int8.onnx");
        const QString size = whisperSizeText(qint64(served.at(fetched.toStdString()).size()));
        EXPECT_TRUE(texts.contains(QStringLiteral("Downloading Whisper multilingual AI model... ") + fetched +
                                   QStringLiteral(" 100% (%1 of %1)").arg(size)))
            << texts.join(QLatin1Char('\n')).toStdString();
        const QStringList why = console.lines().filter(QStringLiteral("Whisper engine unavailable"));
        if (works) {
            EXPECT_TRUE(why.isEmpty());
            EXPECT_EQ(filesIn(whisperModelFolder(QStringLiteral("small"))),
                      (QStringList{"small-decoder.int8.onnx", "small-encoder.int8.onnx", "small-tokens.txt"}));
            // The next press is Whisper's.
            stt.startListening();
            ASSERT_TRUE(testsupport::waitUntil([&] { return stt.isListening(); }));
            EXPECT_EQ(stt.currentEngine(), VTSTT::SpeechEngine::whisper);
            stt.stopListening();
            ASSERT_TRUE(testsupport::waitUntil([&] { return log.count() == 2; }, std::chrono::seconds(60)));
            EXPECT_EQ(log.at(1).text(), kSaid);
        } else {
            EXPECT_EQ(stt.currentEngine(), VTSTT::SpeechEngine::native);
            ASSERT_EQ(why.size(), 1);
            EXPECT_TRUE(why.front().contains(QStringLiteral("small-tokens.txt failed: HTTP 404")));
            EXPECT_FALSE(engineMapped()); // nothing half-there was loaded
        }
    }
    qunsetenv("VANTIRO_WHISPER_MODEL_URL");
    qputenv("VANTIRO_WHISPER_DOWNLOAD", downloadSetting);
    AppPaths::resetOverrides();
}

} // namespace
