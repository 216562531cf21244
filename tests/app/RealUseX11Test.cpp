// The real Vantiro executable as a user meets it, with front windows the other suites do not put
// there: rxvt-unicode, a German GTK editor with an Edit menu, and a quiz the viewer cannot read.
// A fresh home, the key in the session's keyring, an OpenAI-format server on 127.0.0.1, the voice
// key held by XTest while a recording plays into a pipe microphone.
#include "ExecutableRun.h"
#include "TestKeyring.h"
#include "TestPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

using namespace std::chrono_literals;
using testsupport::CannedReply;
using testsupport::field;
using testsupport::primarySelection;
using testsupport::runCommand;
using testsupport::toolCall;
using testsupport::userMessage;
using testsupport::waitUntil;
using testsupport::windowOf;

namespace {

const QString kKey = QStringLiteral("sk-realuse-0123456789");
const QString kRecording = QStringLiteral(VANTIRO_POCKETSPHINX_DATADIR "/test/data/goforward.raw");

class RealUse : public testsupport::ExecutableRun {
protected:
    RealUse() : ExecutableRun(testsupport::buildPath(VANTIRO_EXECUTABLE)) {}

    void SetUp() override {
        prepareRun(kRecording, QStringLiteral("realuse"), kKey);
        if (HasFatalFailure() || IsSkipped())
            return;
        startFrontWindow();
        if (HasFatalFailure() || IsSkipped())
            return;
        startVantiro();
        if (HasFatalFailure() || !warmUpFirst)
            return;
        warmUp();
    }

    virtual void startFrontWindow() = 0;

    void startVantiro() {
        QProcessEnvironment env = programEnvironment();
        // Qt joins the accessibility bus, so the test reads what the windows show as a screen reader does.
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        launch(env);
        if (HasFatalFailure())
            return;
        waitUntilArmed();
    }

    // The voice key held (or `Vantiro --toggle` run before and after) while the recording plays
    // into the microphone.
    void speakIntoTheFrontWindow() { speak(beforeRelease); }

    // Waits for request number `count` and checks what it says of the front window.
    void expectRequestWith(size_t number, const QString& selected, const QString& app, const QString& window) {
        const size_t count = base + number;
        ASSERT_TRUE(waitUntil([&] { return server.requestCount() >= count; }, 60s))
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

    bool warmUpFirst = true;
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
        ASSERT_TRUE(waitUntil([this] { return !(frontWindow = windowOf(front.processId())).isEmpty(); }, 20s));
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
    ASSERT_TRUE(waitUntil([] { return primarySelection().trimmed() == QLatin1String("make test"); }, 15s))
        << primarySelection().toStdString();
    const QString held = primarySelection();

    server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("write"), {{"text", answer}})});
    speakIntoTheFrontWindow();
    expectRequestWith(1, held, QStringLiteral("URxvt"), kTitle);
    EXPECT_TRUE(waitUntil([&] { return received() == answer.toUtf8(); }, 20s))
        << received().toHex(' ').toStdString() << "\n"
        << (said({}), output.toStdString());

    const QString second = QStringLiteral(" and again");
    server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("write"), {{"text", second}})});
    speakIntoTheFrontWindow();
    expectRequestWith(2, QString(), QStringLiteral("URxvt"), kTitle);
    EXPECT_TRUE(waitUntil([&] { return received() == (answer + second).toUtf8(); }, 20s))
        << received().toHex(' ').toStdString();

    other.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-quiet")});
    ASSERT_TRUE(other.waitForStarted());
    other.write("hunter2-old-secret");
    other.waitForBytesWritten();
    other.closeWriteChannel();
    ASSERT_TRUE(waitUntil([] { return primarySelection() == QLatin1String("hunter2-old-secret"); }, 10s));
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

    RealUseByToggle() { pressBy = Press::Toggle; }

    void startFrontWindow() override {
        front.start(QStringLiteral("xterm"),
                    {QStringLiteral("-title"), kTitle, QStringLiteral("-e"), QStringLiteral("cat")});
        ASSERT_TRUE(front.waitForStarted());
        ASSERT_TRUE(waitUntil([this] { return !(frontWindow = windowOf(front.processId())).isEmpty(); }, 20s));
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
    ASSERT_TRUE(waitUntil([this] { return server.requestCount() >= base + 1; }, 60s))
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
    EXPECT_TRUE(waitUntil([this] { return said(QStringLiteral("Toggled.")); }, 30s)) << output.toStdString();
    EXPECT_EQ(server.requestCount(), base + 1);
    expectNoSanitizerReport();
}

// A key bound to `Vantiro --toggle`, pressed the moment the start-up report is out (a script
// waiting for it does the same): the program is running by then and listens.
class RealUseToggleAtStart : public RealUseByToggle {
protected:
    void SetUp() override {
        prepareRun(kRecording, QStringLiteral("atstart"), kKey);
        if (HasFatalFailure() || IsSkipped())
            return;
        startFrontWindow();
        if (HasFatalFailure())
            return;
        // Launched as a user's session starts it, without the accessibility bus the other tests
        // join: that start is the quick one, which reported before the program was running.
        QProcessEnvironment env = programEnvironment();
        launch(env);
    }
};

TEST_F(RealUseToggleAtStart, AToggleRightAfterTheStartUpReportListens) {
    ASSERT_TRUE(waitUntil([this] { return said(QStringLiteral("no system tray is running")); }, 60s))
        << output.toStdString();
    press();
    ASSERT_FALSE(HasFatalFailure());
    awaitListening(0);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(said(QStringLiteral("does nothing until the set-up"))) << output.toStdString();
    release();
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
                 {testsupport::sourcePath("tests/support/atspi_walk.py"), QString::number(pid)});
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
    return std::any_of(nodes.begin(), nodes.end(), [&](const Shown& n) { return n.name == words || n.text == words; });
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
    runCommand(QStringLiteral("dbus-send"),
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
        ASSERT_TRUE(waitUntil([this] { return !(frontWindow = windowOf(front.processId())).isEmpty(); }, 30s));
    }
};

// The model sent "quiz_data" as text instead of an object (as models do, JSON inside a string):
// the turn hands the viewer the tool's fallback text, which is no JSON; the viewer's parser throws
// and catches its decoding error, logs the line, and the window says the content is unsupported.
TEST_P(RealUseViewer, AQuizTheViewerCannotReadSaysSoAndRaisesNoSanitizerReport) {
    server.setDefaultReply(
        CannedReply{200, toolCall(QStringLiteral("quiz"), {{"quiz_data", QString::fromUtf8(GetParam())}})});
    speakIntoTheFrontWindow();
    ASSERT_TRUE(waitUntil([this] { return server.requestCount() >= base + 1; }, 60s))
        << (said({}), output.toStdString());
    const QString logged = QStringLiteral("Error parsing quiz data (JSON): Invalid content: Failed to parse quiz as "
                                          "JSON: parse error at line 1, column 1: syntax error while parsing value");
    ASSERT_TRUE(waitUntil([&] { return said(logged); }, 60s)) << output.toStdString();
    // The one viewer window, at the size of content it cannot show.
    QString viewer;
    ASSERT_TRUE(waitUntil(
        [&] {
            viewer = runCommand(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                            QStringLiteral("--name"), QStringLiteral("^VT Viewer$")});
            return !viewer.isEmpty();
        },
        30s))
        << output.toStdString();
    EXPECT_EQ(viewer.split(QLatin1Char('\n')).size(), 1) << viewer.toStdString();
    EXPECT_TRUE(runCommand(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), viewer})
                    .contains(QStringLiteral("Geometry: 500x")))
        << runCommand(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), viewer}).toStdString();
    QList<Shown> shown;
    EXPECT_TRUE(waitUntil(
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
    runCommand(QStringLiteral("localedef"),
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
        ASSERT_TRUE(waitUntil([this] { return !(frontWindow = windowOf(front.processId())).isEmpty(); }, 30s));
    }

    QString file;
};

// The Edit menu reads "Bearbeiten" and Copy "Kopieren": the capture still copies the selection, the
// request carries it, and the written answer replaces it in the editor.
TEST_F(RealUseInGermanMousepad, TheSelectionIsCapturedAndTheAnswerReplacesIt) {
    QList<Shown> menus;
    ASSERT_TRUE(waitUntil(
        [&] {
            menus = shownBy(front.processId());
            return showsText(menus, QStringLiteral("Bearbeiten"));
        },
        30s))
        << "the editor is not in German:\n"
        << describe(menus).toStdString();
    runCommand(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), frontWindow});
    runCommand(QStringLiteral("xdotool"),
               {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")});
    const QString answer = QStringLiteral("Guten Tag, Welt");
    server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("write"), {{"text", answer}})});
    speakIntoTheFrontWindow();
    // Mousepad's title is the file's path, then " - Mousepad".
    expectRequestWith(1, QStringLiteral("Hallo Welt"), QStringLiteral("Mousepad"), file);
    // The editor's text, as a screen reader reads it.
    QList<Shown> shown;
    EXPECT_TRUE(waitUntil(
        [&] {
            shown = shownBy(front.processId());
            return showsText(shown, answer);
        },
        30s))
        << describe(shown).toStdString() << "\n"
        << output.toStdString();
    expectNoSanitizerReport();
}

// ---- a settings file damaged above the lines that matter

const QString kLegacySearchKey = QStringLiteral("tvly-legacy-0123456789");

// A crash or an editor left a value cut short inside its quotes and a line of junk near the top of
// the settings file, above onboarding, provider and persona. The program starts past onboarding all
// the same, names the two lines it left out once on the console and once in a window, sends its
// turns with the settings written after them, and a setting the turn moves into the keyring really
// leaves the file.
class RealUseWithDamagedSettings : public RealUseByToggle {
protected:
    void SetUp() override {
        prepareRun(kRecording, QStringLiteral("damaged"), kKey);
        if (HasFatalFailure() || IsSkipped())
            return;
        QFile file(settingsFile());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        ASSERT_TRUE(text.startsWith("[General]\n"));
        text.insert(10, "this line is junk\nprofile=\"I like tea, co\n");
        text += "openaiModel=gpt-after-the-damage\npersona=calm and brief\nVantiro.API.Tavily=" +
                kLegacySearchKey.toUtf8() + "\n";
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text), text.size());
        file.close();
        startFrontWindow();
        if (HasFatalFailure())
            return;
        startVantiro();
        if (HasFatalFailure())
            return;
        warmUp();
    }

    void TearDown() override {
        RealUseByToggle::TearDown();
        runCommand(QStringLiteral("secret-tool"),
                   {QStringLiteral("clear"), QStringLiteral("service"), QStringLiteral("kva.fsbjvxl.zdadasx"),
                    QStringLiteral("account"), QStringLiteral("api-key-tavily")});
    }

    QString settingsFile() const { return home.filePath(QStringLiteral(".config/Vantiro/Vantiro.conf")); }
};

TEST_F(RealUseWithDamagedSettings, OnlyTheBadLinesAreLeftOutAndLaterWritesStick) {
    const QString file = settingsFile();
    EXPECT_EQ(count(QStringLiteral("⚠️ Settings: 2 lines of ") + file + QStringLiteral(" could not be read")), 1)
        << output.toStdString();
    EXPECT_TRUE(said(QStringLiteral("   - line 2: not a setting (no '=')"))) << output.toStdString();
    EXPECT_TRUE(said(QStringLiteral("   - line 3 (profile): a quote that is never closed"))) << output.toStdString();
    EXPECT_TRUE(waitUntil(
        [] {
            return !runCommand(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                                           QStringLiteral("^Vantiro Settings$")})
                        .isEmpty();
        },
        20s))
        << "the user was not shown the dropped lines";

    // The warm-up turn went out with what the lines after the damage say.
    ASSERT_GE(server.requestCount(), 1u);
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(server.requests()[0].body)).object();
    EXPECT_EQ(body.value("model").toString(), QStringLiteral("gpt-after-the-damage"));
    const QString system = body.value("messages").toArray().first().toObject().value("content").toString();
    EXPECT_TRUE(system.contains(QStringLiteral("Persona to adopt: calm and brief"))) << system.toStdString();
    EXPECT_FALSE(system.contains(QStringLiteral("I like tea"))) << system.toStdString();
    EXPECT_FALSE(system.contains(QStringLiteral("hasCompletedOnboarding"))) << system.toStdString();

    // The turn moved the plain search key into the keyring: that write stuck, and nothing else left.
    const auto fileText = [&file] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    EXPECT_TRUE(waitUntil([&] { return !fileText().contains(QStringLiteral("Vantiro.API.Tavily")); }, 30s))
        << fileText().toStdString() << (said({}), output.toStdString());
    EXPECT_EQ(testsupport::secretToolLookup(QStringLiteral("kva.fsbjvxl.zdadasx"), QStringLiteral("api-key-tavily")),
              kLegacySearchKey);
    QSettings ini(file, QSettings::IniFormat);
    EXPECT_EQ(ini.status(), QSettings::NoError);
    EXPECT_EQ(ini.value("persona").toString(), QStringLiteral("calm and brief"));
    EXPECT_EQ(ini.value("openaiModel").toString(), QStringLiteral("gpt-after-the-damage"));
    EXPECT_TRUE(ini.value("hasCompletedOnboarding").toBool());
    EXPECT_EQ(ini.value("Vantiro.Endpoint.OpenAI").toString(), server.baseUrl());
    EXPECT_FALSE(ini.contains("profile"));
    EXPECT_FALSE(fileText().contains(QStringLiteral("this line is junk"))) << fileText().toStdString();
    EXPECT_FALSE(ini.contains("Vantiro.API.Tavily"));
    QFile copy(file + QStringLiteral(".damaged"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copy.readAll().contains("profile=\"I like tea, co\n"));
    EXPECT_EQ(count(QStringLiteral("⚠️ Settings:")), 1) << "said once";
    expectNoSanitizerReport();
}

} // namespace
