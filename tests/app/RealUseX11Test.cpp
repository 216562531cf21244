// The real Vantiro executable as a user meets it, with front windows the other suites do not put
// there: rxvt-unicode, a German GTK editor with an Edit menu, and a quiz the viewer cannot read.
// A fresh home, the key in the session's keyring, an OpenAI-format server on 127.0.0.1, the voice
// key held by XTest while a recording plays into a pipe microphone.
#include "FifoWriter.h"
#include "LoopbackServer.h"
#include "TestKeyring.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using testsupport::CannedReply;

namespace {

const QString kService = QStringLiteral("kva.fsbjvxl.zdadasx");
const QString kAccount = QStringLiteral("api-key-openai");
const QString kKey = QStringLiteral("sk-realuse-0123456789");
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

template <typename Predicate> bool waitFor(Predicate done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit.count())
        QThread::msleep(50);
    return done();
}

bool g_grabRefused = false;
int onXError(Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess)
        g_grabRefused = true;
    return 0;
}

// Vantiro grabs Ctrl+Shift+T once its hotkeys are armed: from then on a grab of ours is refused.
bool hotkeysArmed() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XErrorHandler previous = XSetErrorHandler(onXError);
    g_grabRefused = false;
    XGrabKey(display, XKeysymToKeycode(display, XK_t), ControlMask | ShiftMask, DefaultRootWindow(display), False,
             GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    const bool refused = g_grabRefused;
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return refused;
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
        {"id", "call_realuse"},
        {"type", "function"},
        {"function",
         QJsonObject{{"name", name},
                     {"arguments", QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact))}}}};
    const QJsonObject reply{
        {"id", "chatcmpl-realuse"},
        {"object", "chat.completion"},
        {"choices", QJsonArray{QJsonObject{{"index", 0},
                                           {"message", QJsonObject{{"role", "assistant"},
                                                                   {"content", QJsonValue::Null},
                                                                   {"tool_calls", QJsonArray{call}}}},
                                           {"finish_reason", "tool_calls"}}}},
        {"usage", QJsonObject{{"prompt_tokens", 100}, {"completion_tokens", 20}, {"total_tokens", 120}}}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString();
}

// The user message of a request, and one of its lines ("selected", "app", ...): what stands
// between its label and the next label.
QString userMessage(const testsupport::RecordedRequest& request) {
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
    const QJsonObject last = body.value("messages").toArray().last().toObject();
    QString user = last.value("content").toString();
    if (last.value("content").isArray())
        for (const QJsonValue& part : last.value("content").toArray())
            if (part.toObject().value("type").toString() == QLatin1String("text"))
                user = part.toObject().value("text").toString();
    return user;
}

QString field(const QString& user, const QString& label, const QString& nextLabel) {
    const QString start = label + QStringLiteral(": ");
    const qsizetype at = user.startsWith(start) ? 0 : user.indexOf(QLatin1Char('\n') + start);
    if (at < 0)
        return QStringLiteral("(no %1)").arg(label);
    const qsizetype begin = at == 0 && user.startsWith(start) ? start.size() : at + 1 + start.size();
    const qsizetype end = user.indexOf(QLatin1Char('\n') + nextLabel + QStringLiteral(": "), begin);
    return user.mid(begin, end < 0 ? -1 : end - begin);
}

QString windowOf(qint64 pid) {
    const QStringList ids = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                            QStringLiteral("--pid"), QString::number(pid)})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return ids.isEmpty() ? QString() : ids.last();
}

QString primary() {
    return run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary")});
}

class RealUse : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::inPrivateTestSession())
            GTEST_SKIP() << "runs only under scripts/test-env: it stores a key in the session's keyring";
        ASSERT_TRUE(home.isValid() && work.isValid());
        ASSERT_TRUE(QFile::exists(kRecording)) << "pocketsphinx-testdata is not installed";
        prepareMicrophone();
        int code = -1;
        run(QStringLiteral("secret-tool"),
            {QStringLiteral("store"), QStringLiteral("--label=Vantiro real use"), QStringLiteral("service"), kService,
             QStringLiteral("account"), kAccount},
            kKey.toUtf8(), &code);
        ASSERT_EQ(code, 0) << "secret-tool could not store the key";
        ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral(".config/Vantiro"))));
        QFile settings(home.filePath(QStringLiteral(".config/Vantiro/Vantiro.conf")));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[General]\nhasCompletedOnboarding=true\ngotAllPermissions=true\nselectedAIProvider=openai\n"
                       "Vantiro.Endpoint.OpenAI=" +
                       server.baseUrl().toUtf8() + "\n");
        settings.close();
        startFrontWindow();
        if (HasFatalFailure() || IsSkipped())
            return;
        startVantiro();
        if (HasFatalFailure() || !warmUpFirst)
            return;
        warmUp();
    }

    // The recogniser prepares itself after the start and prints nothing when it is ready (under
    // the sanitizers on a busy machine that takes a while): a spoken turn that reaches the
    // provider shows it is. The tests count their requests from there.
    void warmUp() {
        server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("speak"), {{"text", "Ready."}})});
        const QString result = QStringLiteral("Default input device already set");
        for (int attempt = 0; attempt < 8 && server.requestCount() == 0; ++attempt) {
            said({});
            const qsizetype results = output.count(result);
            speakIntoTheFrontWindow();
            if (HasFatalFailure())
                return;
            // A result with words sends its request within moments; one without sends none.
            if (waitFor([&] { return server.requestCount() > 0 || (said({}), output.count(result) > results); }, 60s))
                waitFor([&] { return server.requestCount() > 0; }, 10s);
        }
        ASSERT_TRUE(waitFor([this] { return server.requestCount() > 0; }, 30s))
            << "no spoken turn reached the provider\n"
            << output.toStdString();
        // The spoken answer has begun: the next key press stops it.
        waitFor([this] { return said(QStringLiteral("Ready.")); }, 10s);
        base = server.requestCount();
    }

    void TearDown() override {
        for (QProcess* p : {&vantiro, &front, &other}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
        }
        if (writer.joinable())
            writer.join();
        run(QStringLiteral("secret-tool"),
            {QStringLiteral("clear"), QStringLiteral("service"), kService, QStringLiteral("account"), kAccount});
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
                                   QStringLiteral("source_name=vt_realuse_mic"), QStringLiteral("file=") + fifo,
                                   QStringLiteral("format=s16le"), QStringLiteral("rate=48000"),
                                   QStringLiteral("channels=1"),
                                   QStringLiteral("source_properties=device.description=RealUse_Mic")},
                                  {}, &code);
        ASSERT_EQ(code, 0) << "no pipe source";
        modules << index;
        run(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("vt_realuse_mic")});
    }

    virtual void startFrontWindow() = 0;

    void startVantiro() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8")); // picks the recogniser's model
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LANGUAGE"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        // Qt joins the accessibility bus, so the test reads what the windows show as a screen reader does.
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        vantiro.setProcessEnvironment(env);
        vantiro.setProcessChannelMode(QProcess::MergedChannels);
        vantiro.start(QStringLiteral(VANTIRO_EXECUTABLE), {});
        ASSERT_TRUE(vantiro.waitForStarted());
        ASSERT_TRUE(waitFor([this] { return said(QStringLiteral("no system tray is running")); }, 30s))
            << output.toStdString();
        ASSERT_TRUE(waitFor([] { return hotkeysArmed(); }, 60s)) << "the hotkeys were never armed\n"
                                                                 << output.toStdString();
    }

    bool said(const QString& words) {
        vantiro.waitForReadyRead(20); // no event loop runs here to read it
        output += QString::fromUtf8(vantiro.readAll());
        return output.contains(words);
    }

    // `Vantiro --toggle`, as a desktop keyboard shortcut runs it: it hands the toggle over and ends.
    void toggle() {
        QProcess command;
        command.setProcessEnvironment(vantiro.processEnvironment());
        command.setProcessChannelMode(QProcess::MergedChannels);
        command.start(QStringLiteral(VANTIRO_EXECUTABLE), {QStringLiteral("--toggle")});
        ASSERT_TRUE(command.waitForFinished(30000));
        EXPECT_EQ(command.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(command.exitCode(), 0) << command.readAll().toStdString();
    }

    // The voice key (the fn stand-in, Menu) held while the recording plays into the microphone;
    // with `byToggle`, `Vantiro --toggle` run before and after instead.
    void speakIntoTheFrontWindow() {
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), frontWindow});
        if (byToggle)
            toggle();
        else
            run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("Menu")});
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
        // Held until the sound server has taken the whole recording, and at least as long as a
        // speaker would take to say it, and a margin (it reads the pipe faster than it plays).
        QElapsedTimer held;
        held.start();
        waitFor([&] { return written && held.elapsed() > speech48.size() / 96 + 800; }, 60s);
        if (beforeRelease)
            beforeRelease();
        if (byToggle)
            toggle();
        else
            run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("Menu")});
        writer.join();
    }

    // Waits for request number `count` and checks what it says of the front window.
    void expectRequestWith(size_t number, const QString& selected, const QString& app, const QString& window) {
        const size_t count = base + number;
        ASSERT_TRUE(waitFor([&] { return server.requestCount() >= count; }, 60s))
            << "request " << count << " never reached the provider\n"
            << (said({}), output.toStdString());
        ASSERT_EQ(server.requestCount(), count);
        const testsupport::RecordedRequest request = server.requests()[count - 1];
        EXPECT_EQ(request.target, "/v1/chat/completions");
        EXPECT_EQ(request.header("Authorization"), "Bearer " + kKey.toStdString());
        const QString user = userMessage(request);
        // A terminal's line selection may end in its newline; xclip shows it without.
        EXPECT_EQ(field(user, QStringLiteral("selected"), QStringLiteral("context")).trimmed(), selected.trimmed())
            << user.toStdString();
        EXPECT_EQ(field(user, QStringLiteral("app"), QStringLiteral("window")), app) << user.toStdString();
        EXPECT_EQ(field(user, QStringLiteral("window"), QStringLiteral("date")), window) << user.toStdString();
        EXPECT_FALSE(field(user, QStringLiteral("query"), QStringLiteral("selected")).trimmed().isEmpty())
            << user.toStdString();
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
    QProcess front;
    QProcess other;
    QString frontWindow;
    QProcess vantiro;
    QString output;
    size_t base = 0; // requests sent before the test's own turns
    bool warmUpFirst = true;
    bool byToggle = false;
    std::function<void()> beforeRelease; // runs while the key is still held
};

// ---- rxvt-unicode in front

// Selects the first line as rxvt-unicode's own selection code does on a triple click (XTest
// clicks do not reach it under Xvfb).
const char kUrxvtSelect[] = R"(sub on_start {
    my ($self) = @_;
    $self->{poll} = urxvt::timer->new->after(0.1, 0.1)->cb(sub {
        return unless $self->ROW_t(0) =~ /^make test/;
        $self->selection_beg(0, 0);
        $self->selection_end(0, 9);
        $self->selection_make(urxvt::CurrentTime);
        delete $self->{poll};
    });
    ();
}
)";

const QString kExactAnswer = QStringLiteral("Thanks — “quoted” & <b>. &amp; *stars*\tGrüße ✓ 日本");

class RealUseInRxvt : public RealUse {
protected:
    const QString kTitle = QStringLiteral("Build notes");

    void startFrontWindow() override {
        if (QStandardPaths::findExecutable(QStringLiteral("urxvt")).isEmpty())
            GTEST_SKIP() << "rxvt-unicode is not installed";
        log = work.filePath(QStringLiteral("received"));
        QFile extension(work.filePath(QStringLiteral("vtselect")));
        ASSERT_TRUE(extension.open(QIODevice::WriteOnly));
        extension.write(kUrxvtSelect);
        extension.close();
        // Prints a line to select, then logs every byte it is given.
        const QString script = QStringLiteral("printf 'make test\\n'; stty raw -echo; exec cat > \"$0\"");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        front.setProcessEnvironment(env);
        front.start(QStringLiteral("urxvt"),
                    {QStringLiteral("-title"), kTitle, QStringLiteral("-perl-lib"), work.path(), QStringLiteral("-pe"),
                     QStringLiteral("vtselect"), QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                     script, log});
        ASSERT_TRUE(front.waitForStarted());
        ASSERT_TRUE(waitFor([this] { return !(frontWindow = windowOf(front.processId())).isEmpty(); }, 20s));
    }

    QByteArray received() const {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString log;
};

// The terminal's highlighted line is the request's selection and the answer lands in it once; the
// next request, with PRIMARY holding our own pasted answer, sends no selection; nor does one with
// another client's old selection in PRIMARY. The answer holds no tab: rxvt-unicode asks before it
// pastes any control character (its confirm-paste extension), and holds the paste until answered.
TEST_F(RealUseInRxvt, TheSelectionGoesOnceAndTheAnswerLandsOnce) {
    const QString answer = QString(kExactAnswer).replace(QLatin1Char('\t'), QLatin1Char(' '));
    ASSERT_TRUE(waitFor([] { return primary().trimmed() == QLatin1String("make test"); }, 15s))
        << primary().toStdString();
    const QString held = primary();

    server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("write"), {{"text", answer}})});
    speakIntoTheFrontWindow();
    expectRequestWith(1, held, QStringLiteral("URxvt"), kTitle);
    EXPECT_TRUE(waitFor([&] { return received() == answer.toUtf8(); }, 20s))
        << received().toHex(' ').toStdString() << "\n"
        << (said({}), output.toStdString());

    const QString second = QStringLiteral(" and again");
    server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("write"), {{"text", second}})});
    speakIntoTheFrontWindow();
    expectRequestWith(2, QString(), QStringLiteral("URxvt"), kTitle);
    EXPECT_TRUE(waitFor([&] { return received() == (answer + second).toUtf8(); }, 20s))
        << received().toHex(' ').toStdString();

    other.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-quiet")});
    ASSERT_TRUE(other.waitForStarted());
    other.write("hunter2-old-secret");
    other.waitForBytesWritten();
    other.closeWriteChannel();
    ASSERT_TRUE(waitFor([] { return primary() == QLatin1String("hunter2-old-secret"); }, 10s));
    server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("speak"), {{"text", QStringLiteral("Done.")}})});
    speakIntoTheFrontWindow();
    expectRequestWith(3, QString(), QStringLiteral("URxvt"), kTitle);
    EXPECT_EQ(received(), (answer + second).toUtf8());
    expectNoSanitizerReport();
}

// ---- `Vantiro --toggle` in place of the held key, as GNOME on Wayland needs it

class RealUseByToggle : public RealUse {
protected:
    const QString kTitle = QStringLiteral("Toggle notes");

    RealUseByToggle() { byToggle = true; }

    void startFrontWindow() override {
        front.start(QStringLiteral("xterm"), {QStringLiteral("-title"), kTitle, QStringLiteral("-e"), QStringLiteral("cat")});
        ASSERT_TRUE(front.waitForStarted());
        ASSERT_TRUE(waitFor([this] { return !(frontWindow = windowOf(front.processId())).isEmpty(); }, 20s));
    }
};

// The first toggle opens the microphone and sends nothing; the next one ends listening and sends
// exactly one request, with the front window's context, to the provider.
TEST_F(RealUseByToggle, TheFirstToggleListensAndTheNextSendsOneRequest) {
    server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("speak"), {{"text", "Toggled."}})});
    std::optional<size_t> whileListening;
    beforeRelease = [&] { whileListening = server.requestCount(); };
    speakIntoTheFrontWindow();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(whileListening.has_value());
    EXPECT_EQ(*whileListening, base) << "a request went out before the second toggle";
    ASSERT_TRUE(waitFor([this] { return server.requestCount() >= base + 1; }, 60s))
        << "the second toggle sent no request\n"
        << (said({}), output.toStdString());
    const testsupport::RecordedRequest request = server.requests()[base];
    EXPECT_EQ(request.target, "/v1/chat/completions");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + kKey.toStdString());
    const QString user = userMessage(request);
    EXPECT_FALSE(field(user, QStringLiteral("query"), QStringLiteral("selected")).trimmed().isEmpty())
        << user.toStdString();
    EXPECT_EQ(field(user, QStringLiteral("window"), QStringLiteral("date")), kTitle) << user.toStdString();
    // The answer is spoken, and that one request stays the only one.
    EXPECT_TRUE(waitFor([this] { return said(QStringLiteral("Toggled.")); }, 30s)) << output.toStdString();
    EXPECT_EQ(server.requestCount(), base + 1);
    expectNoSanitizerReport();
}

// ---- what the user is shown: the accessible tree of a process, read from outside as a screen
// reader reads it

struct Shown {
    QString role;
    QString name;
    QString text;
};

QList<Shown> shownBy(qint64 pid) {
    QProcess walker;
    walker.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(VANTIRO_SOURCE_DIR "/tests/support/atspi_walk.py"), QString::number(pid)});
    walker.waitForFinished(60000);
    QList<Shown> nodes;
    for (const QJsonValue& v : QJsonDocument::fromJson(walker.readAllStandardOutput()).array()) {
        const QJsonObject o = v.toObject();
        if (o.value("states").toArray().contains(QStringLiteral("showing")))
            nodes.append({o.value("role").toString(), o.value("name").toString(), o.value("text").toString()});
    }
    return nodes;
}

bool showsText(const QList<Shown>& nodes, const QString& words) {
    return std::any_of(nodes.begin(), nodes.end(),
                       [&](const Shown& n) { return n.name == words || n.text == words; });
}

QString describe(const QList<Shown>& nodes) {
    QStringList lines;
    for (const Shown& n : nodes)
        lines << n.role + QStringLiteral(" \"") + n.name + QStringLiteral("\" ") + n.text.left(60);
    return lines.join(QLatin1Char('\n'));
}

// Applications join the accessibility bus only when it runs as they start, as a desktop session
// has it; here nothing else starts it.
void startAccessibilityBus() {
    run(QStringLiteral("dbus-send"),
        {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
         QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus.GetAddress")});
}

// ---- a quiz the viewer cannot read

// An editor in front with nothing selected: the viewer opens over it.
class RealUseViewer : public RealUse, public ::testing::WithParamInterface<const char*> {
protected:
    void startFrontWindow() override {
        if (QStandardPaths::findExecutable(QStringLiteral("mousepad")).isEmpty())
            GTEST_SKIP() << "mousepad is not installed";
        startAccessibilityBus();
        const QString file = work.filePath(QStringLiteral("study.txt"));
        QFile text(file);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.close();
        front.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        front.start(QStringLiteral("mousepad"), {file});
        ASSERT_TRUE(front.waitForStarted());
        ASSERT_TRUE(waitFor([this] { return !(frontWindow = windowOf(front.processId())).isEmpty(); }, 30s));
    }
};

// The model sent "quiz_data" as text instead of an object (as models do, JSON inside a string):
// the turn hands the viewer the tool's fallback text, which is no JSON; the viewer's parser throws
// and catches its decoding error, logs the line, and the window says the content is unsupported.
TEST_P(RealUseViewer, AQuizTheViewerCannotReadSaysSoAndRaisesNoSanitizerReport) {
    server.setDefaultReply(
        CannedReply{200, toolCall(QStringLiteral("quiz"), {{"quiz_data", QString::fromUtf8(GetParam())}})});
    speakIntoTheFrontWindow();
    ASSERT_TRUE(waitFor([this] { return server.requestCount() >= base + 1; }, 60s)) << (said({}), output.toStdString());
    const QString logged = QStringLiteral("Error parsing quiz data (JSON): Invalid content: Failed to parse quiz as "
                                          "JSON: parse error at line 1, column 1: syntax error while parsing value");
    ASSERT_TRUE(waitFor([&] { return said(logged); }, 60s)) << output.toStdString();
    // The one viewer window, at the size of content it cannot show.
    QString viewer;
    ASSERT_TRUE(waitFor(
        [&] {
            viewer = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                     QStringLiteral("--name"), QStringLiteral("^VT Viewer$")});
            return !viewer.isEmpty();
        },
        30s))
        << output.toStdString();
    EXPECT_EQ(viewer.split(QLatin1Char('\n')).size(), 1) << viewer.toStdString();
    EXPECT_TRUE(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), viewer})
                    .contains(QStringLiteral("Geometry: 500x")))
        << run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), viewer}).toStdString();
    QList<Shown> shown;
    EXPECT_TRUE(waitFor(
        [&] {
            shown = shownBy(vantiro.processId());
            return showsText(shown, QStringLiteral("Unsupported content type. Please try again."));
        },
        30s))
        << describe(shown).toStdString();
    EXPECT_EQ(server.requestCount(), base + 1);
    expectNoSanitizerReport();
}

INSTANTIATE_TEST_SUITE_P(QuizDataAsText, RealUseViewer,
                         ::testing::Values(R"({"topic":"Capitals","questions":[{"question":"France?")",
                                           R"([{"question":"France?","options":{"a":"Paris"}}])"),
                         [](const auto& info) { return info.index == 0 ? "cut_short" : "a_list"; });

// ---- a GTK editor with an Edit menu, in German

// Builds the German locale the editor runs in from the system's locale sources into a folder of
// the test's own (nothing is installed system-wide).
QString germanLocaleIn(const QString& folder) {
    QDir().mkpath(folder);
    int code = -1;
    run(QStringLiteral("localedef"),
        {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
         folder + QStringLiteral("/de_DE.UTF-8")},
        {}, &code);
    return code == 0 ? folder : QString();
}

class RealUseInGermanMousepad : public RealUse {
protected:
    void startFrontWindow() override {
        if (QStandardPaths::findExecutable(QStringLiteral("mousepad")).isEmpty())
            GTEST_SKIP() << "mousepad is not installed";
        const QString locales = germanLocaleIn(work.filePath(QStringLiteral("locale")));
        ASSERT_FALSE(locales.isEmpty()) << "localedef could not build de_DE.UTF-8 (package locales)";
        file = work.filePath(QStringLiteral("notiz.txt"));
        QFile text(file);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("Hallo Welt");
        text.close();
        startAccessibilityBus();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LOCPATH"), locales);
        env.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("de"));
        env.remove(QStringLiteral("LC_ALL"));
        env.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("atspi"));
        front.setProcessEnvironment(env);
        front.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        front.start(QStringLiteral("mousepad"), {file});
        ASSERT_TRUE(front.waitForStarted());
        ASSERT_TRUE(waitFor([this] { return !(frontWindow = windowOf(front.processId())).isEmpty(); }, 30s));
    }

    QString file;
};

// The Edit menu reads "Bearbeiten" and Copy "Kopieren": the capture still copies the selection, the
// request carries it, and the written answer replaces it in the editor.
TEST_F(RealUseInGermanMousepad, TheSelectionIsCapturedAndTheAnswerReplacesIt) {
    QList<Shown> menus;
    ASSERT_TRUE(waitFor(
        [&] {
            menus = shownBy(front.processId());
            return showsText(menus, QStringLiteral("Bearbeiten"));
        },
        30s))
        << "the editor is not in German:\n"
        << describe(menus).toStdString();
    run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), frontWindow});
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")});
    const QString answer = QStringLiteral("Guten Tag, Welt");
    server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("write"), {{"text", answer}})});
    speakIntoTheFrontWindow();
    // Mousepad's title is the file's path, then " - Mousepad".
    expectRequestWith(1, QStringLiteral("Hallo Welt"), QStringLiteral("Mousepad"), file);
    // The editor's text, as a screen reader reads it.
    QList<Shown> shown;
    EXPECT_TRUE(waitFor(
        [&] {
            shown = shownBy(front.processId());
            return showsText(shown, answer);
        },
        30s))
        << describe(shown).toStdString() << "\n"
        << output.toStdString();
    expectNoSanitizerReport();
}

} // namespace
