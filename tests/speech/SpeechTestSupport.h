#pragma once

#include "LoopbackServer.h"
#include "RunTask.h"

#include "FakeSecretStore.h"
#include "common/UserSettings.h"
#include "platform/Defaults.h"
#include "platform/HttpClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace speechtest {

using namespace std::chrono_literals;

inline const QByteArray kKey = "sk-test-5f1e0c9a7b";

// A settings store of its own: user defaults in a temporary file, keys in memory.
struct SettingsStore {
    QTemporaryDir dir;
    Defaults defaults{dir.filePath(QStringLiteral("defaults.conf"))};
    FakeSecretStore secrets;
    UserSettings settings{defaults, secrets};

    void storeKey(const QByteArray& key = kKey) {
        settings.saveToKeychain(QString::fromUtf8(key), QStringLiteral("api-key-elevenlabs"));
    }
};

// Runs a program with an argument list; fails the test when it does not exit cleanly.
inline QByteArray run(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// Files made for the test: espeak-ng renders the sentence, lame encodes it as ElevenLabs would.
class AudioFixtures {
public:
    QString wav(const QString& name, const QString& sentence, const QString& voice = QStringLiteral("en")) {
        const QString path = m_dir.filePath(name + QStringLiteral(".wav"));
        if (!QFile::exists(path))
            run(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), voice, QStringLiteral("-w"), path, sentence});
        return path;
    }
    QByteArray mp3(const QString& name, const QString& sentence) {
        const QString path = m_dir.filePath(name + QStringLiteral(".mp3"));
        if (!QFile::exists(path))
            run(QStringLiteral("lame"), {QStringLiteral("--quiet"), wav(name, sentence), path});
        return contents(path);
    }
    // An MP3 stream of no length: the encoder's info frame and no audio frame after it.
    QByteArray emptyMp3() {
        const QString wavPath = m_dir.filePath(QStringLiteral("empty.wav"));
        const QString path = m_dir.filePath(QStringLiteral("empty.mp3"));
        if (!QFile::exists(path)) {
            run(QStringLiteral("sox"),
                {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"), QStringLiteral("-c"),
                 QStringLiteral("1"), wavPath, QStringLiteral("trim"), QStringLiteral("0"), QStringLiteral("0")});
            run(QStringLiteral("lame"), {QStringLiteral("--quiet"), wavPath, path});
        }
        const QByteArray encoded = contents(path);
        return encoded.left(encoded.indexOf("\xFF\xF3", 4));
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    static QByteArray contents(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            ADD_FAILURE() << "cannot read " << path.toStdString();
        return file.readAll();
    }

private:
    QTemporaryDir m_dir;
};

// Seconds between the first and the last sound in a WAV file, measured by sox (leading and
// trailing silence trimmed); 0 for silence.
inline double soundSeconds(const QString& wavPath) {
    const QString trimmed = wavPath + QStringLiteral(".trimmed.wav");
    const QStringList silence = {QStringLiteral("silence"), QStringLiteral("1"), QStringLiteral("0.01"),
                                 QStringLiteral("0.5%")};
    run(QStringLiteral("sox"), QStringList{wavPath, trimmed} + silence + QStringList{QStringLiteral("reverse")} +
                                   silence + QStringList{QStringLiteral("reverse")});
    const QByteArray seconds = run(QStringLiteral("soxi"), {QStringLiteral("-D"), trimmed}).trimmed();
    return seconds.toDouble();
}

// Records what reaches the test environment's null sink, through its monitor.
class SinkRecording {
public:
    explicit SinkRecording(QString path) : m_path(std::move(path)) {
        m_process.start(QStringLiteral("parecord"),
                        {QStringLiteral("--device=vantiro_null.monitor"), QStringLiteral("--rate=16000"),
                         QStringLiteral("--channels=1"), QStringLiteral("--format=s16le"),
                         QStringLiteral("--latency-msec=20"), QStringLiteral("--file-format=wav"), m_path});
        if (!m_process.waitForStarted(5000))
            ADD_FAILURE() << "parecord did not start";
        // Recording has begun once samples reach the file (16 kHz, 16-bit: 4 kB in 0.125 s).
        if (!testsupport::waitUntil([this] { return QFileInfo(m_path).size() > 4096; }, 10s))
            ADD_FAILURE() << "parecord records nothing";
    }
    ~SinkRecording() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    // Stops recording after a tail of 0.4 s more of recorded stream, so the last sound played has
    // come through, and returns the seconds of sound recorded.
    double finish() {
        const qint64 tail = QFileInfo(m_path).size() + 16000 * 2 * 4 / 10; // 16 kHz, 16-bit
        if (!testsupport::waitUntil([&] { return QFileInfo(m_path).size() >= tail; }, 10s))
            ADD_FAILURE() << "parecord stopped recording";
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            ADD_FAILURE() << "parecord did not stop";
        return soundSeconds(m_path);
    }

    // Waits, by the recorded stream's own clock, until sound has gone on for that many seconds.
    bool waitForSound(double seconds) {
        return waitForStream([&] { return m_firstSound && m_length - *m_firstSound >= seconds; });
    }
    // Waits until sound came and the stream has been silent for `quiet` seconds after it.
    bool waitForSoundToEnd(double quiet = 0.5) {
        return waitForStream([&] { return m_lastSound && m_length - *m_lastSound >= quiet; });
    }
    // Waits until the stream holds that many seconds after the first sound: whatever still sounded
    // then is in the recording.
    bool recordPastFirstSound(double seconds) {
        return waitForStream([&] { return m_firstSound && m_length - *m_firstSound >= seconds; });
    }

private:
    // Reads what parecord added since the last look: 16-bit mono samples at 16 kHz after the WAV
    // header; a sample above sox's silence threshold (0.5 %, as soundSeconds() trims) is sound.
    void scan() {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        if (m_dataStart < 0) {
            const QByteArray head = file.read(512);
            const qsizetype data = head.indexOf("data");
            if (data < 0 || head.size() < data + 8)
                return;
            m_dataStart = data + 8;
            m_scanned = m_dataStart;
        }
        const qint64 whole = m_dataStart + (file.size() - m_dataStart) / 2 * 2;
        if (whole <= m_scanned || !file.seek(m_scanned))
            return;
        const QByteArray bytes = file.read(whole - m_scanned);
        for (qsizetype at = 0; at + 1 < bytes.size(); at += 2) {
            const auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                                          (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
            if (std::abs(int(sample)) > 32767 / 200) {
                const double when = double(m_scanned - m_dataStart + at) / (16000 * 2);
                if (!m_firstSound)
                    m_firstSound = when;
                m_lastSound = when;
            }
        }
        m_scanned += bytes.size() / 2 * 2;
        m_length = double(m_scanned - m_dataStart) / (16000 * 2);
    }
    template <typename Pred> bool waitForStream(Pred pred) {
        return testsupport::waitUntil(
            [&] {
                scan();
                return pred();
            },
            30s);
    }

    QString m_path;
    QProcess m_process;
    qint64 m_dataStart = -1;
    qint64 m_scanned = 0;
    double m_length = 0;
    std::optional<double> m_firstSound;
    std::optional<double> m_lastSound;
};

// A client whose streamed sends go to another address: lets a test refuse the streamed request
// and still answer the plain one.
class RedirectingStreamClient final : public HttpClient {
public:
    explicit RedirectingStreamClient(QString streamBase) : m_streamBase(std::move(streamBase)) {}
    QCoro::Task<HttpResponse> send(HttpRequest request) override { return m_real.send(std::move(request)); }
    QCoro::Task<HttpResponse> sendStreamed(HttpRequest request, HttpHeadHandler onHead,
                                           HttpBodyHandler onBody) override {
        const QUrl target(m_streamBase);
        request.url.setHost(target.host());
        request.url.setPort(target.port());
        return m_real.sendStreamed(std::move(request), std::move(onHead), std::move(onBody));
    }

private:
    QString m_streamBase;
    QtHttpClient m_real;
};

using testsupport::refusedAddress;

// Header lines exactly as sent, in their order: the loopback server's parser keeps no order.
// Answers every request with 200 and the given body, then closes.
class RawRequestCapture {
public:
    explicit RawRequestCapture(QByteArray replyBody = {}) : m_reply(std::move(replyBody)) {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_raw += socket->readAll();
                    if (!m_raw.contains("\r\n\r\n") || m_answered)
                        return;
                    m_answered = true;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " +
                                  QByteArray::number(m_reply.size()) + "\r\nConnection: close\r\n\r\n" + m_reply);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    bool received() const { return m_answered; }
    // Names of the header lines, in order.
    QList<QByteArray> headerNames() const {
        QList<QByteArray> names;
        const QList<QByteArray> lines = m_raw.left(m_raw.indexOf("\r\n\r\n")).split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i)
            names.append(lines[i].left(lines[i].indexOf(':')).trimmed());
        return names;
    }
    QByteArray requestLine() const { return m_raw.left(m_raw.indexOf("\r\n")); }

private:
    QTcpServer m_server;
    QByteArray m_raw;
    QByteArray m_reply;
    bool m_answered = false;
};

} // namespace speechtest
