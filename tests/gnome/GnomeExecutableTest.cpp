// The real Vantiro executable under a headless GNOME Wayland session (tests/gnome/gnome-session),
// as a user meets it there: a fresh home, the key in the session's keyring, an OpenAI-format
// server on 127.0.0.1, a recording played into a pipe microphone, and `Vantiro --toggle` in place
// of the held key, as a GNOME custom shortcut runs it. The windows in front are Wayland-native.
#include "FifoWriter.h"
#include "LoopbackServer.h"
#include "TestKeyring.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using testsupport::CannedReply;

namespace {

const QString kService = QStringLiteral("kva.fsbjvxl.zdadasx");
const QString kAccount = QStringLiteral("api-key-openai");
const QString kKey = QStringLiteral("sk-gnome-0123456789");
const QString kRecording = QStringLiteral(VANTIRO_POCKETSPHINX_DATADIR "/test/data/goforward.raw");

QString run(const QString& program, const QStringList& args, const QByteArray& input = {}, int* code = nullptr) {
    QProcess process;
    process.start(program, args);
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    process.waitForFinished(30000);
    if (code)
        *code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Polls with no event loop of its own: the child processes are read by their callers.
template <typename Predicate> bool waitFor(Predicate done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit.count())
        QThread::msleep(50);
    return done();
}

int captureStreamsOf(qint64 pid) {
    int count = 0;
    const QJsonArray outputs =
        QJsonDocument::fromJson(run(QStringLiteral("pactl"), {QStringLiteral("-f"), QStringLiteral("json"),
                                                              QStringLiteral("list"), QStringLiteral("source-outputs")})
                                    .toUtf8())
            .array();
    for (const QJsonValue& v : outputs)
        if (v.toObject().value("properties").toObject().value("application.process.id").toString() ==
            QString::number(pid))
            ++count;
    return count;
}

// One OpenAI chat-completion reply that calls a tool with these arguments.
std::string toolCall(const QString& name, const QJsonObject& arguments) {
    const QJsonObject call{
        {"id", "call_gnome"},
        {"type", "function"},
        {"function",
         QJsonObject{{"name", name},
                     {"arguments", QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact))}}}};
    const QJsonObject reply{
        {"id", "chatcmpl-gnome"},
        {"object", "chat.completion"},
        {"choices", QJsonArray{QJsonObject{{"index", 0},
                                           {"message", QJsonObject{{"role", "assistant"},
                                                                   {"content", QJsonValue::Null},
                                                                   {"tool_calls", QJsonArray{call}}}},
                                           {"finish_reason", "tool_calls"}}}},
        {"usage", QJsonObject{{"prompt_tokens", 100}, {"completion_tokens", 20}, {"total_tokens", 120}}}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString();
}

// The user message of a request: its text, and the image attached to it (none when there is none).
struct UserMessage {
    QString text;
    std::optional<QImage> image;
};

UserMessage userMessage(const testsupport::RecordedRequest& request) {
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
    const QJsonObject last = body.value("messages").toArray().last().toObject();
    UserMessage message{last.value("content").toString(), std::nullopt};
    for (const QJsonValue& part : last.value("content").toArray()) {
        const QJsonObject o = part.toObject();
        if (o.value("type").toString() == QLatin1String("text")) {
            message.text = o.value("text").toString();
        } else if (o.value("type").toString() == QLatin1String("image_url")) {
            QString url = o.value("image_url").toObject().value("url").toString();
            if (url.startsWith(QLatin1String("data:")))
                url = url.section(QLatin1Char(','), 1);
            message.image = QImage::fromData(QByteArray::fromBase64(url.toLatin1()));
        }
    }
    return message;
}

// What stands between a label of the user message ("selected", ...) and the next label.
QString field(const QString& user, const QString& label, const QString& nextLabel) {
    const QString start = label + QStringLiteral(": ");
    const qsizetype at = user.startsWith(start) ? 0 : user.indexOf(QLatin1Char('\n') + start);
    if (at < 0)
        return QStringLiteral("(no %1)").arg(label);
    const qsizetype begin = at == 0 && user.startsWith(start) ? start.size() : at + 1 + start.size();
    const qsizetype end = user.indexOf(QLatin1Char('\n') + nextLabel + QStringLiteral(": "), begin);
    return user.mid(begin, end < 0 ? -1 : end - begin);
}

QProcessEnvironment waylandClient() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    env.remove(QStringLiteral("DISPLAY")); // Wayland-native, or nothing
    return env;
}

class GnomeExecutable : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::inPrivateTestSession() || qEnvironmentVariable("XDG_CURRENT_DESKTOP") != QLatin1String("GNOME"))
            GTEST_SKIP() << "runs only under scripts/test-env with its GNOME session";
        ASSERT_TRUE(home.isValid() && work.isValid());
        ASSERT_TRUE(QFile::exists(kRecording)) << "pocketsphinx-testdata is not installed";
        prepareMicrophone();
        if (HasFatalFailure())
            return;
        int code = -1;
        run(QStringLiteral("secret-tool"),
            {QStringLiteral("store"), QStringLiteral("--label=Vantiro on GNOME"), QStringLiteral("service"), kService,
             QStringLiteral("account"), kAccount},
            kKey.toUtf8(), &code);
        ASSERT_EQ(code, 0) << "secret-tool could not store the key";
        // The desktop asks once whether an application may take screenshots and remembers the
        // answer; the user said yes.
        run(QStringLiteral("gdbus"),
            {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("-d"),
             QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), QStringLiteral("-o"),
             QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"), QStringLiteral("-m"),
             QStringLiteral("org.freedesktop.impl.portal.PermissionStore.SetPermission"), QStringLiteral("screenshot"),
             QStringLiteral("true"), QStringLiteral("screenshot"), QString(), QStringLiteral("['yes']")},
            {}, &code);
        ASSERT_EQ(code, 0) << "the permission store did not take the answer";
        ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral(".config/Vantiro"))));
        QFile settings(home.filePath(QStringLiteral(".config/Vantiro/Vantiro.conf")));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[General]\nhasCompletedOnboarding=true\ngotAllPermissions=true\nselectedAIProvider=openai\n"
                       "Vantiro.Endpoint.OpenAI=" +
                       server.baseUrl().toUtf8() + "\n");
        settings.close();
        startVantiro();
        if (HasFatalFailure())
            return;
        warmUp();
    }

    void TearDown() override {
        if (vantiro.state() != QProcess::NotRunning) {
            vantiro.kill();
            vantiro.waitForFinished();
        }
        if (writer.joinable())
            writer.join();
        for (const QString& module : modules)
            run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
    }

    // A microphone fed from a pipe with the recording at 48 kHz.
    void prepareMicrophone() {
        const QString at48 = work.filePath(QStringLiteral("speech48.raw"));
        int code = -1;
        // No dither (-D): sox's is random, and the recogniser would hear other samples each run.
        run(QStringLiteral("sox"),
            {QStringLiteral("-D"), QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"),
             QStringLiteral("16000"), QStringLiteral("-e"), QStringLiteral("signed"), QStringLiteral("-b"),
             QStringLiteral("16"), QStringLiteral("-c"), QStringLiteral("1"), kRecording, QStringLiteral("-t"),
             QStringLiteral("raw"), QStringLiteral("-r"), QStringLiteral("48000"), at48},
            {}, &code);
        ASSERT_EQ(code, 0) << "sox could not resample the recording";
        QFile file(at48);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        speech48 = file.readAll();
        fifo = work.filePath(QStringLiteral("mic.fifo"));
        const QString index = run(QStringLiteral("pactl"),
                                  {QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
                                   QStringLiteral("source_name=vt_gnome_mic"), QStringLiteral("file=") + fifo,
                                   QStringLiteral("format=s16le"), QStringLiteral("rate=48000"),
                                   QStringLiteral("channels=1"),
                                   QStringLiteral("source_properties=device.description=Gnome_Mic")},
                                  {}, &code);
        ASSERT_EQ(code, 0) << "no pipe source";
        modules << index;
        run(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("vt_gnome_mic")});
    }

    void startVantiro() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8")); // picks the recogniser's model
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LANGUAGE"));
        // Chosen by Vantiro itself on this desktop, as for a user.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        vantiro.setProcessEnvironment(env);
        vantiro.setProcessChannelMode(QProcess::MergedChannels);
        vantiro.start(QStringLiteral(VANTIRO_EXECUTABLE), {});
        ASSERT_TRUE(vantiro.waitForStarted());
        // The start-up report comes once the service has started: a toggle from then on is taken.
        ASSERT_TRUE(waitFor([this] { return said(QStringLiteral("ℹ️ GNOME on Wayland:")); }, 60s))
            << output.toStdString();
    }

    bool said(const QString& words) {
        vantiro.waitForReadyRead(20); // no event loop runs here to read it
        output += QString::fromUtf8(vantiro.readAll());
        return output.contains(words);
    }

    // `Vantiro --toggle`, as a GNOME custom shortcut runs it: it hands the toggle over and ends.
    void toggle() {
        QProcess command;
        command.setProcessEnvironment(vantiro.processEnvironment());
        command.setProcessChannelMode(QProcess::MergedChannels);
        command.start(QStringLiteral(VANTIRO_EXECUTABLE), {QStringLiteral("--toggle")});
        ASSERT_TRUE(command.waitForFinished(30000));
        EXPECT_EQ(command.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(command.exitCode(), 0) << command.readAll().toStdString();
    }

    // One toggle, the recording into the microphone, the next toggle; `whileListening` runs
    // before the second.
    void speak(const std::function<void()>& whileListening = {}) {
        toggle();
        if (HasFatalFailure())
            return;
        const qint64 pid = vantiro.processId();
        ASSERT_TRUE(waitFor([pid] { return captureStreamsOf(pid) == 1; }, 30s)) << "Vantiro opened no capture stream\n"
                                                                                << (said({}), output.toStdString());
        std::atomic<bool> written{false};
        writer = std::thread([this, &written] {
            testsupport::writeToFifo(fifo, speech48);
            written = true;
        });
        // Until the sound server has taken the whole recording, at least as long as a speaker
        // takes to say it, and a margin (it reads the pipe faster than it plays).
        QElapsedTimer held;
        held.start();
        waitFor([&] { return written && held.elapsed() > speech48.size() / 96 + 800; }, 60s);
        if (whileListening)
            whileListening();
        toggle();
        writer.join();
    }

    // The recogniser prepares itself after the start and says nothing when it is ready: a spoken
    // turn that reaches the provider shows it is. The tests count their requests from there.
    void warmUp() {
        server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("speak"), {{"text", "Ready."}})});
        const QString result = QStringLiteral("Default input device already set");
        for (int attempt = 0; attempt < 8 && server.requestCount() == 0; ++attempt) {
            said({});
            const qsizetype results = output.count(result);
            speak();
            if (HasFatalFailure())
                return;
            if (waitFor([&] { return server.requestCount() > 0 || (said({}), output.count(result) > results); }, 60s))
                waitFor([&] { return server.requestCount() > 0; }, 10s);
        }
        ASSERT_TRUE(waitFor([this] { return server.requestCount() > 0; }, 30s))
            << "no spoken turn reached the provider\n"
            << output.toStdString();
        waitFor([this] { return said(QStringLiteral("Ready.")); }, 10s);
        base = server.requestCount();
    }

    // The request after the warm-up, once it has come.
    std::optional<testsupport::RecordedRequest> request() {
        if (!waitFor([&] { return server.requestCount() >= base + 1; }, 60s))
            return std::nullopt;
        return server.requests()[base];
    }

    void expectNoSanitizerReport() {
        said({});
        for (const char* report : {"AddressSanitizer", "runtime error:", "LeakSanitizer", "SUMMARY:"})
            EXPECT_FALSE(output.contains(QLatin1String(report))) << output.toStdString();
        EXPECT_EQ(vantiro.state(), QProcess::Running) << output.toStdString();
    }

    testsupport::LoopbackServer server;
    QTemporaryDir home;
    QTemporaryDir work;
    QStringList modules;
    QByteArray speech48;
    QString fifo;
    std::thread writer;
    QProcess vantiro;
    QString output;
    size_t base = 0; // requests sent before the test's own turn
};

// The GTK window of tests/gnome/GtkWaylandWindow.py, read line by line.
class GtkWindow {
public:
    GtkWindow(const QString& title, const QString& text) {
        m_process.setProcessEnvironment(waylandClient());
        m_process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(GTK_WAYLAND_WINDOW), title, text});
        m_process.waitForStarted();
    }
    ~GtkWindow() {
        m_process.kill();
        m_process.waitForFinished();
    }
    QStringList lines() {
        m_process.waitForReadyRead(20);
        m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The text after the last change, or nothing before any change.
    std::optional<QString> text() {
        std::optional<QString> last;
        for (const QString& line : lines()) {
            if (line.startsWith(QLatin1String("TEXT ")))
                last = QString::fromUtf8(QByteArray::fromBase64(line.mid(5).toLatin1()));
        }
        return last;
    }
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    QString m_output;
};

// In a Wayland-native GTK editor: the first toggle listens and sends nothing, the second sends one
// request carrying the highlighted text and the screen, and the answer replaces the highlight.
TEST_F(GnomeExecutable, AToggledRequestCarriesTheHighlightAndTheScreenAndItsAnswerIsPastedBack) {
    const QString highlighted = QStringLiteral("Der markierte Satz — ✓ 東京");
    const QString answer = QStringLiteral("Antwort: Grüße aus Köln ½ — “quoted” & <b> 🎉");
    GtkWindow editor(QStringLiteral("Editor on Wayland"), highlighted);
    ASSERT_TRUE(waitFor([&] { return editor.lines().contains(QStringLiteral("SELECTED")); }, 60s))
        << editor.errors().toStdString();
    server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("write"), {{"text", answer}})});
    std::optional<size_t> whileListening;
    speak([&] { whileListening = server.requestCount(); });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(whileListening.has_value());
    EXPECT_EQ(*whileListening, base) << "a request went out before the second toggle";

    const std::optional<testsupport::RecordedRequest> sent = request();
    ASSERT_TRUE(sent.has_value()) << "the second toggle sent no request\n" << (said({}), output.toStdString());
    EXPECT_EQ(sent->header("Authorization"), "Bearer " + kKey.toStdString());
    const UserMessage user = userMessage(*sent);
    EXPECT_FALSE(field(user.text, QStringLiteral("query"), QStringLiteral("selected")).trimmed().isEmpty())
        << user.text.toStdString();
    EXPECT_EQ(field(user.text, QStringLiteral("selected"), QStringLiteral("context")), highlighted)
        << user.text.toStdString();
    // The screen of the virtual monitor (1280x800), fitted to 800.
    ASSERT_TRUE(user.image.has_value()) << "the request carries no image\n" << (said({}), output.toStdString());
    EXPECT_EQ(user.image->size(), QSize(800, 500));

    EXPECT_TRUE(waitFor([&] { return editor.text() == answer; }, 60s))
        << editor.text().value_or(QStringLiteral("(nothing)")).toStdString() << "\n"
        << (said({}), output.toStdString());
    EXPECT_EQ(server.requestCount(), base + 1);
    expectNoSanitizerReport();
}

// A Wayland terminal in front: its program never receives the interrupt character, though the
// keys of the paste do reach it.
TEST_F(GnomeExecutable, AWaylandTerminalInFrontReceivesNoInterrupt) {
    const QString bytes = work.filePath(QStringLiteral("bytes"));
    // Records every byte it receives, the interrupt character included, and turns on focus reports,
    // so the test knows when the window has the keyboard.
    const QString script =
        QStringLiteral("stty raw -echo -isig; printf '\\\\033[?1004h'; exec dd bs=1 of='%1' 2>/dev/null").arg(bytes);
    QProcess terminal;
    terminal.setProcessEnvironment(waylandClient());
    terminal.start(QStringLiteral("lxterminal"),
                   {QStringLiteral("--no-remote"), QStringLiteral("--command=sh -c \"") + script + QStringLiteral("\"")});
    ASSERT_TRUE(terminal.waitForStarted());
    const auto received = [&] {
        QFile file(bytes);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    ASSERT_TRUE(waitFor([&] { return received().contains("\x1b[I"); }, 60s))
        << terminal.readAllStandardError().toStdString();
    run(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-i")},
        QByteArrayLiteral("highlighted elsewhere"));
    server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("write"), {{"text", QStringLiteral("answer")}})});
    speak();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(request().has_value()) << "the second toggle sent no request\n" << (said({}), output.toStdString());
    // The paste keystroke arrives (as ^V: the front window is unknown), so an interrupt would have.
    ASSERT_TRUE(waitFor([&] { return received().contains('\x16'); }, 60s))
        << received().toHex(' ').toStdString() << "\n"
        << (said({}), output.toStdString());
    EXPECT_FALSE(received().contains('\x03')) << received().toHex(' ').toStdString();
    terminal.kill();
    terminal.waitForFinished();
    expectNoSanitizerReport();
}

} // namespace
