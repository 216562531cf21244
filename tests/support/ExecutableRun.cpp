/*
 * Runs the built program as a user would, with a temporary home, a keyring entry, a pipe source as
 * microphone and a local server as the provider, and judges it by its output, its capture streams
 * and the requests it sends. A test calls prepareRun, launch and waitUntilArmed in that order,
 * then warmUp, and after that speak and request for each turn. The members output and base carry
 * state between turns: all text printed so far, and the number of requests that came before the
 * turn. A fatal assertion leaves only the method it stands in, so callers check HasFatalFailure
 * before going on.
 */
#include "ExecutableRun.h"

#include "FifoWriter.h"
#include "TestKeyring.h"
#include "TestPaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <iostream>

using namespace std::chrono_literals;

namespace testsupport {

namespace {

const QString kService = QStringLiteral("kva.fsbjvxl.zdadasx");
const QString kAccount = QStringLiteral("api-key-openai");
// Printed once a press has started the recogniser listening, whichever engine listens.
const QString kStartedListening = QStringLiteral("✅ VTSTT: Started listening with ");

// Xlib's error handler is a plain function without a user pointer, so its finding has to go
// through a global.
bool g_grabRefused = false;
// Replaces Xlib's default handler, which would end the process on a refused grab. Xlib ignores the
// returned value.
int onXError(Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess)
        g_grabRefused = true;
    return 0;
}

} // namespace

// Runs a tool to its end and returns its trimmed standard output. A null input leaves the tool's
// stdin open, while an empty but non-null one closes it at once; tools that read to the end of
// input need the close. A crash is reported as code -1.
QString runCommand(const QString& program, const QStringList& args, const QByteArray& input, int* code) {
    QProcess process;
    process.start(program, args);
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    process.waitForFinished(60000);
    if (code)
        *code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Counts the sound server's capture streams that belong to a process. The server gives the process
// id as a string property, so the pid is compared as text. Output that is not a JSON array counts
// as 0.
int captureStreamsOf(qint64 pid) {
    int count = 0;
    const QJsonArray outputs =
        QJsonDocument::fromJson(
            runCommand(QStringLiteral("pactl"), {QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"),
                                                 QStringLiteral("source-outputs")})
                .toUtf8())
            .array();
    for (const QJsonValue& v : outputs)
        if (v.toObject().value("properties").toObject().value("application.process.id").toString() ==
            QString::number(pid))
            ++count;
    return count;
}

// Finds out whether some client holds Ctrl+Shift+T by trying to grab it over a connection of its
// own: X refuses a second grab of the same key with BadAccess. Being refused is therefore the true
// answer, and without a display the answer is false.
bool hotkeysArmed() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XErrorHandler previous = XSetErrorHandler(onXError);
    g_grabRefused = false;
    XGrabKey(display, XKeysymToKeycode(display, XK_t), ControlMask | ShiftMask, DefaultRootWindow(display), False,
             GrabModeAsync, GrabModeAsync);
    // Requests are buffered and errors come back later, so only after this round trip does the
    // flag tell whether the grab was refused.
    XSync(display, False);
    const bool refused = g_grabRefused;
    XSetErrorHandler(previous);
    XCloseDisplay(display); // also releases our grab when it was taken
    return refused;
}

// Gives the last visible window that xdotool lists for the process, or an empty string when there
// is none.
QString windowOf(qint64 pid) {
    const QStringList ids =
        runCommand(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                               QStringLiteral("--pid"), QString::number(pid)})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return ids.isEmpty() ? QString() : ids.last();
}

QString primarySelection() {
    return runCommand(QStringLiteral("xclip"),
                      {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary")});
}

// Builds a chat completion whose only choice calls one tool. The arguments go in as a string of
// compact JSON, not as a nested object, which is how the chat completions format carries them.
std::string toolCall(const QString& name, const QJsonObject& arguments) {
    const QJsonObject call{
        {"id", "call_test"},
        {"type", "function"},
        {"function",
         QJsonObject{{"name", name},
                     {"arguments", QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact))}}}};
    const QJsonObject reply{
        {"id", "chatcmpl-test"},
        {"object", "chat.completion"},
        {"choices", QJsonArray{QJsonObject{{"index", 0},
                                           {"message", QJsonObject{{"role", "assistant"},
                                                                   {"content", QJsonValue::Null},
                                                                   {"tool_calls", QJsonArray{call}}}},
                                           {"finish_reason", "tool_calls"}}}},
        {"usage", QJsonObject{{"prompt_tokens", 100}, {"completion_tokens", 20}, {"total_tokens", 120}}}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString();
}

// Takes the text of the last message in the request. Content may be a plain string or a list of
// parts; on a list toString() gives nothing, and the last part of type text is used.
QString userMessage(const RecordedRequest& request) {
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
    const QJsonObject last = body.value("messages").toArray().last().toObject();
    QString user = last.value("content").toString();
    if (last.value("content").isArray())
        for (const QJsonValue& part : last.value("content").toArray())
            if (part.toObject().value("type").toString() == QLatin1String("text"))
                user = part.toObject().value("text").toString();
    return user;
}

// Returns the first picture in the last message. Plain string content has no parts and gives
// nullopt, while a picture that cannot be decoded gives a null QImage inside the optional, so
// callers have to check both.
std::optional<QImage> userImage(const RecordedRequest& request) {
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
    const QJsonObject last = body.value("messages").toArray().last().toObject();
    for (const QJsonValue& part : last.value("content").toArray()) {
        const QJsonObject o = part.toObject();
        if (o.value("type").toString() != QLatin1String("image_url"))
            continue;
        const QString url = o.value("image_url").toObject().value("url").toString();
        // The picture is what follows the data address's comma, in Base64.
        return QImage::fromData(QByteArray::fromBase64(url.section(QLatin1Char(','), 1).toLatin1()));
    }
    return std::nullopt;
}

// Cuts one labelled value out of the message, up to the line that starts with the next label. For
// "App: Mail\nTitle: Hi" with App and Title, begin is 5 and end is 9, which gives "Mail". A label
// counts only at the start of a line; without the next label the value runs to the end, and a
// missing label gives a readable "(no App)" for the failed comparison to show.
QString field(const QString& user, const QString& label, const QString& nextLabel) {
    const QString start = label + QStringLiteral(": ");
    const bool first = user.startsWith(start);
    const qsizetype at = first ? 0 : user.indexOf(QLatin1Char('\n') + start);
    if (at < 0)
        return QStringLiteral("(no %1)").arg(label);
    const qsizetype begin = first ? start.size() : at + 1 + start.size();
    const qsizetype end = user.indexOf(QLatin1Char('\n') + nextLabel + QStringLiteral(": "), begin);
    return user.mid(begin, end < 0 ? -1 : end - begin);
}

// ---- the fixture

void ExecutableRun::TearDown() {
    // The processes go first, so that nothing still uses the microphone, the key or the home while
    // these are taken away.
    for (QProcess* p : {&vantiro, &front, &other, &m_soundEvents}) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished();
        }
    }
    // Joined before the modules are unloaded, because the pipe source is what reads the FIFO and a
    // writer without a reader could not finish.
    if (writer.joinable())
        writer.join();
    if (m_keyStored)
        runCommand(QStringLiteral("secret-tool"),
                   {QStringLiteral("clear"), QStringLiteral("service"), kService, QStringLiteral("account"), kAccount});
    for (const QString& module : modules)
        runCommand(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
}

// Prepares everything the program finds at its start, so it has to come before launch. The skip
// marks the test but returns from this method only.
void ExecutableRun::prepareRun(const QString& recording, const QString& tag, const QString& key) {
    if (!inPrivateTestSession())
        GTEST_SKIP() << "runs only under scripts/test-env: it stores a key in the session's keyring";
    ASSERT_TRUE(home.isValid() && work.isValid());
    prepareMicrophone(recording, QStringLiteral("vt_%1_mic").arg(tag));
    if (HasFatalFailure())
        return;
    storeKey(QStringLiteral("Vantiro ") + tag, key);
    if (HasFatalFailure())
        return;
    writeSettings();
}

// Makes the recording playable as the default microphone. Raw audio has no header, so sox is told
// the full input format, and the output has to match the rate and format given to the pipe source.
void ExecutableRun::prepareMicrophone(const QString& recording, const QString& sourceName) {
    ASSERT_TRUE(QFile::exists(recording)) << "pocketsphinx-testdata is not installed";
    const QString at48 = work.filePath(QStringLiteral("speech48.raw"));
    int code = -1;
    // No dither (-D): sox's is random, and the recogniser would hear other samples each run.
    runCommand(QStringLiteral("sox"),
               {QStringLiteral("-D"), QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"),
                QStringLiteral("16000"), QStringLiteral("-e"), QStringLiteral("signed"), QStringLiteral("-b"),
                QStringLiteral("16"), QStringLiteral("-c"), QStringLiteral("1"), recording, QStringLiteral("-t"),
                QStringLiteral("raw"), QStringLiteral("-r"), QStringLiteral("48000"), at48},
               {}, &code);
    ASSERT_EQ(code, 0) << "sox could not resample the recording";
    QFile file(at48);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    speech48 = file.readAll();
    fifo = work.filePath(QStringLiteral("mic.fifo"));
    ASSERT_FALSE(
        loadModule({QStringLiteral("module-pipe-source"), QStringLiteral("source_name=") + sourceName,
                    QStringLiteral("file=") + fifo, QStringLiteral("format=s16le"), QStringLiteral("rate=48000"),
                    QStringLiteral("channels=1"), QStringLiteral("source_properties=device.description=") + sourceName})
            .isEmpty())
        << "no pipe source";
    runCommand(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), sourceName});
}

// pactl prints the new module's index, which is kept for TearDown to unload. An empty result means
// that the module did not load.
QString ExecutableRun::loadModule(const QStringList& args) {
    int code = -1;
    const QString index =
        runCommand(QStringLiteral("pactl"), QStringList{QStringLiteral("load-module")} + args, {}, &code);
    if (code != 0)
        return {};
    modules.append(index);
    return index;
}

// secret-tool reads the secret from its stdin, which keeps it off the command line.
void ExecutableRun::storeKey(const QString& label, const QString& key) {
    int code = -1;
    runCommand(QStringLiteral("secret-tool"),
               {QStringLiteral("store"), QStringLiteral("--label=") + label, QStringLiteral("service"), kService,
                QStringLiteral("account"), kAccount},
               key.toUtf8(), &code);
    ASSERT_EQ(code, 0) << "secret-tool could not store the key";
    // Set before the key is read back, so that TearDown removes the entry even if the comparison
    // fails.
    m_keyStored = true;
    ASSERT_EQ(secretToolLookup(kService, kAccount), key);
}

// Marks the onboarding as done and points the provider's endpoint at the local server. The address
// is read from server here, so the server must have it by now.
void ExecutableRun::writeSettings() {
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral(".config/Vantiro"))));
    QFile settings(home.filePath(QStringLiteral(".config/Vantiro/Vantiro.conf")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    const QByteArray text =
        "[General]\nhasCompletedOnboarding=true\ngotAllPermissions=true\nselectedAIProvider=openai\n"
        "Vantiro.Endpoint.OpenAI=" +
        server.baseUrl().toUtf8() + "\n";
    ASSERT_EQ(settings.write(text), text.size());
}

// Output is matched against English words, so the language is fixed. LC_ALL and LANGUAGE would
// take precedence over LANG and are removed.
QProcessEnvironment ExecutableRun::programEnvironment() const {
    QProcessEnvironment env = freshHomeEnvironment(home.path());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LANGUAGE"));
    return env;
}

// Starts the sound event log before the program, since the start-up capture's events would
// otherwise be missed. A launcher's first entry is the command, the rest are its arguments, and
// the executable comes last; it has to exec the program, because the stream counts go by the pid
// of the process started here.
void ExecutableRun::launch(const QProcessEnvironment& env, const QStringList& launcher) {
    m_soundEvents.setProcessChannelMode(QProcess::MergedChannels);
    m_soundEvents.start(QStringLiteral("pactl"), {QStringLiteral("subscribe")});
    ASSERT_TRUE(m_soundEvents.waitForStarted());
    // A client of our own coming and going shows that the subscription is in place (it is made
    // after pactl starts: ours are asked again until one is seen).
    ASSERT_TRUE(waitUntil(
        [this] {
            m_soundEvents.waitForReadyRead(20);
            m_soundEventText += QString::fromUtf8(m_soundEvents.readAll());
            if (m_soundEventText.contains(QStringLiteral("Event 'remove' on client")))
                return true;
            runCommand(QStringLiteral("pactl"), {QStringLiteral("info")});
            return false;
        },
        30s))
        << "the sound server's events did not come: " << m_soundEventText.toStdString();
    vantiro.setProcessEnvironment(env);
    // With both channels merged, said() finds a line whichever stream it was printed to.
    vantiro.setProcessChannelMode(QProcess::MergedChannels);
    if (launcher.isEmpty())
        vantiro.start(m_executable, {});
    else
        vantiro.start(launcher.front(), launcher.mid(1) << m_executable);
    ASSERT_TRUE(vantiro.waitForStarted());
}

// Waits for three things in turn: the start-up line about the tray, the hotkeys, and the end of
// the start-up capture. An empty armed means the X11 probe hotkeysArmed().
void ExecutableRun::waitUntilArmed(const std::function<bool()>& armed) {
    ASSERT_TRUE(waitUntil([this] { return said(QStringLiteral("no system tray is running")); }, 30s))
        << output.toStdString();
    // Later under the sanitizers.
    ASSERT_TRUE(waitUntil([&armed] { return armed ? armed() : hotkeysArmed(); }, 60s))
        << "the hotkeys were never armed\n"
        << output.toStdString();
    // The start-up capture's stream opens as the hotkeys are armed: wait until it has opened and
    // closed again (a stream not yet listed would pass a count of open streams too early).
    const QRegularExpression opened(QStringLiteral("Event 'new' on source-output #(\\d+)"));
    // Looks for the first opened stream and then for the removal of the same number after it:
    // "new" on #12 is answered by "remove" on #12. Searching only behind the first match keeps
    // earlier events out.
    const auto closed = [this, &opened] {
        m_soundEvents.waitForReadyRead(20);
        m_soundEventText += QString::fromUtf8(m_soundEvents.readAll());
        const QRegularExpressionMatch first = opened.match(m_soundEventText);
        return first.hasMatch() &&
               m_soundEventText.indexOf(QStringLiteral("Event 'remove' on source-output #") + first.captured(1),
                                        first.capturedEnd()) >= 0;
    };
    // The comma expression in the message first reads what the program has printed since, so that
    // the failure shows its latest output.
    ASSERT_TRUE(waitUntil(closed, 60s)) << "the start-up capture did not open and close its stream\n"
                                        << m_soundEventText.toStdString() << (said({}), output.toStdString());
    const qint64 pid = vantiro.processId();
    ASSERT_TRUE(waitUntil([pid] { return captureStreamsOf(pid) == 0; }, 30s))
        << "the microphone stayed open after the start\n"
        << (said({}), output.toStdString());
}

// Adds new output to what was read before and searches all of it, so words from an earlier turn
// match as well; to see a repeated line, compare count() before and after. said({}) serves just to
// read what is waiting.
bool ExecutableRun::said(const QString& words) {
    vantiro.waitForReadyRead(20); // no event loop need run to read it
    output += QString::fromUtf8(vantiro.readAll());
    return output.contains(words);
}

qsizetype ExecutableRun::count(const QString& words) {
    said({});
    return output.count(words);
}

// Runs a second copy of the program with the same environment, and so the same home and session as
// the running one. It has to finish by itself with code 0.
void ExecutableRun::toggle() {
    QProcess command;
    command.setProcessEnvironment(vantiro.processEnvironment());
    command.setProcessChannelMode(QProcess::MergedChannels);
    command.start(m_executable, {QStringLiteral("--toggle")});
    ASSERT_TRUE(command.waitForFinished(30000));
    EXPECT_EQ(command.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(command.exitCode(), 0) << command.readAll().toStdString();
}

// The window is brought to the front first, and --sync waits until it is active, so the turn
// begins with it in front. Toggle comes before holdVoiceKey, and the Menu key is the fallback. A
// held key stays down until release() is called.
void ExecutableRun::press() {
    if (!frontWindow.isEmpty())
        runCommand(QStringLiteral("xdotool"),
                   {QStringLiteral("windowactivate"), QStringLiteral("--sync"), frontWindow});
    if (pressBy == Press::Toggle)
        toggle();
    else if (holdVoiceKey)
        holdVoiceKey(true);
    else
        runCommand(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("Menu")});
}

// Chooses in the same order as press(), so pressBy and holdVoiceKey must not change between the
// two. In toggle mode both ends of a turn are the same command.
void ExecutableRun::release() {
    if (pressBy == Press::Toggle)
        toggle();
    else if (holdVoiceKey)
        holdVoiceKey(false);
    else
        runCommand(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("Menu")});
}

qsizetype ExecutableRun::timesListening() {
    return count(kStartedListening);
}

// The output keeps the lines of former turns, so startedBefore must be counted before the press;
// only a higher count shows that this press worked.
void ExecutableRun::awaitListening(qsizetype startedBefore) {
    ASSERT_TRUE(waitUntil([&] { return timesListening() > startedBefore; }, 30s)) << "Vantiro never started listening\n"
                                                                                  << output.toStdString();
    const qint64 pid = vantiro.processId();
    ASSERT_TRUE(waitUntil([pid] { return captureStreamsOf(pid) == 1; }, 30s)) << "Vantiro opened no capture stream\n"
                                                                              << (said({}), output.toStdString());
}

void ExecutableRun::playRecording() {
    // Reset before the thread starts, as the flag is still true from the turn before. The earlier
    // writer must have been joined by then.
    written = false;
    writer = std::thread([this] {
        writeToFifo(fifo, speech48);
        written = true;
    });
    QElapsedTimer held;
    held.start();
    // The pipe can take the data faster than it is played, so a finished write is not enough. At
    // 48000 samples of two bytes, 96 bytes last a millisecond: 288000 bytes are 3000 ms, and with
    // 800 ms to spare the key is held for over 3.8 seconds.
    waitUntil([&] { return written && held.elapsed() > speech48.size() / 96 + 800; }, 60s);
}

// Plays one whole turn. beforeRelease runs after the recording has been played but while the key
// is still held, for checks on the listening state. The join at the end leaves writer free for the
// next turn.
void ExecutableRun::speak(const std::function<void()>& beforeRelease) {
    const qsizetype started = timesListening();
    press();
    if (HasFatalFailure())
        return;
    awaitListening(started);
    if (HasFatalFailure())
        return;
    playRecording();
    if (beforeRelease)
        beforeRelease();
    release();
    writer.join();
}

// Without QT_QPA_PLATFORM Qt chooses the platform from the session. The X11 grab probe is replaced
// by one that is true at once, so readiness rests on the tray line and the start-up capture.
void ExecutableRun::launchArmedOnWayland(QProcessEnvironment env) {
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    launch(env);
    if (HasFatalFailure())
        return;
    waitUntilArmed([] { return true; });
    if (HasFatalFailure())
        return;
    warmUp();
}

void ExecutableRun::launchOnWaylandAndAwaitReport(const QString& lastLine) {
    QProcessEnvironment env = programEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    launch(env);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return said(lastLine); }, 60s)) << "no start-up report\n" << output.toStdString();
    const qsizetype from = output.indexOf(QStringLiteral("Vantiro is running without:"));
    // Prints the report from its heading through the end of lastLine: with the heading at 100 and
    // a lastLine of 20 characters at 300, that is 220 characters.
    std::cout << output.mid(from, output.indexOf(lastLine) + lastLine.size() - from).toStdString() << "\n";
}

// Repeats spoken turns until one reaches the provider, at most eight times, because a recognition
// may come back without words. The reply makes the program speak, which later turns can interrupt.
void ExecutableRun::warmUp() {
    server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("speak"), {{"text", "Ready."}})});
    // This line is counted as the sign that a turn has ended. The count is taken before speak(),
    // as earlier attempts have printed it too.
    const QString result = QStringLiteral("Default input device already set");
    for (int attempt = 0; attempt < 8 && server.requestCount() == 0; ++attempt) {
        const qsizetype results = count(result);
        speak();
        if (HasFatalFailure())
            return;
        // A result with words sends its request within moments; one without sends none.
        if (waitUntil([&] { return server.requestCount() > 0 || count(result) > results; }, 60s))
            waitUntil([&] { return server.requestCount() > 0; }, 10s);
    }
    ASSERT_TRUE(waitUntil([this] { return server.requestCount() > 0; }, 30s)) << "no spoken turn reached the provider\n"
                                                                              << output.toStdString();
    // The spoken answer has begun: the next press stops it.
    waitUntil([this] { return said(QStringLiteral("Ready.")); }, 10s);
    // From here on request() means the first request after the warm-up.
    base = server.requestCount();
}

// Installs the packaged desktop entry with the tested executable in its Exec line. The newlines
// around the pattern make it match that whole line only. All folders get the same text, which is
// also handed back when text is not null.
void ExecutableRun::installPackagedEntry(const QStringList& dataFolders, QByteArray* text) {
    QFile packaged(sourcePath("packaging/com.vantiro.Vantiro.desktop.in"));
    ASSERT_TRUE(packaged.open(QIODevice::ReadOnly));
    QByteArray entryText = packaged.readAll();
    entryText.replace("\nExec=@CMAKE_INSTALL_FULL_BINDIR@/Vantiro\n",
                      "\nExec=" + QFileInfo(m_executable).canonicalFilePath().toUtf8() + "\n");
    for (const QString& data : dataFolders) {
        // With an empty name the folder would become /applications at the root of the file system.
        ASSERT_FALSE(data.isEmpty());
        const QString folder = data + QStringLiteral("/applications");
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile entry(folder + QStringLiteral("/com.vantiro.Vantiro.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        ASSERT_EQ(entry.write(entryText), entryText.size());
    }
    if (text)
        *text = entryText;
}

// Waits for the first request after base and returns it, or nullopt after 60 seconds. With base 3
// it waits for a count of 4 and returns index 3. It leaves base alone, so a second call gives the
// same request until the caller moves it.
std::optional<RecordedRequest> ExecutableRun::request() {
    if (!waitUntil([&] { return server.requestCount() >= base + 1; }, 60s))
        return std::nullopt;
    return server.requests()[base];
}

// Reads the remaining output first, since a report may have just been printed. The program must
// still be running, so this has to be called before anything stops it.
void ExecutableRun::expectNoSanitizerReport() {
    said({});
    for (const char* report : {"AddressSanitizer", "runtime error:", "LeakSanitizer", "SUMMARY:"})
        EXPECT_FALSE(output.contains(QLatin1String(report))) << output.toStdString();
    EXPECT_EQ(vantiro.state(), QProcess::Running) << output.toStdString();
}

} // namespace testsupport
