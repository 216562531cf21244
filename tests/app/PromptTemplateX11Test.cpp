// The real Vantiro executable with prompt templates a user (or anything that writes into their
// data folder) made far too large: a user.md of 100,000 nested sections and a 50 MB system.md.
// A pinger on an X connection of its own keeps asking the text-mode window for _NET_WM_PING while
// two typed requests go to a loopback provider: from each submission until its request arrives
// (the templates are read and rendered then) every ping is answered within 100 ms.
#include "ExecutableRun.h"
#include "TestPaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <sys/select.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using testsupport::CannedReply;
using testsupport::runCommand;
using testsupport::toolCall;

namespace {

const QString kKey = QStringLiteral("sk-templates-0123456789");
const QString kRecording = QStringLiteral(VANTIRO_POCKETSPHINX_DATADIR "/test/data/goforward.raw");
const QString kQuery = QStringLiteral("what is on my calendar");
const QString kAnswer = QStringLiteral("Nothing today.");
constexpr int kSections = 100000;
constexpr qint64 kSystemBytes = 50LL * 1024 * 1024;

// Sends _NET_WM_PING to one window, the next ping once the last is answered and at least
// `interval` after it went, and keeps the longest time a ping waited for its answer. The window's
// toolkit answers on its GUI thread, so a long wait is a frozen window.
class Pinger {
public:
    explicit Pinger(unsigned long window) : m_window(window) {
        m_thread = std::thread([this] { run(); });
    }
    ~Pinger() { stop(); }

    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    qint64 answered() const { return m_answered; }
    // The longest wait so far, counting a ping still unanswered.
    qint64 longestWaitMs() const {
        std::lock_guard lock(m_mutex);
        const qint64 pending = m_pending ? m_sent.elapsed() : 0;
        return std::max(m_longest, pending);
    }
    bool failed() const { return m_failed; }
    // The longest wait since the last call (a ping still unanswered counts as far as it has
    // waited), and a new span from now.
    qint64 takeLongestMs() {
        std::lock_guard lock(m_mutex);
        const qint64 pending = m_pending ? m_sent.elapsed() : 0;
        const qint64 span = std::max(m_spanLongest, pending);
        m_spanLongest = 0;
        return span;
    }

private:
    void run() {
        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            m_failed = true;
            return;
        }
        const Window root = DefaultRootWindow(display);
        // The toolkit sends the answer to the root window for its structure listeners.
        XSelectInput(display, root, SubstructureNotifyMask | StructureNotifyMask);
        const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
        const int fd = ConnectionNumber(display);
        long serial = 0;
        QElapsedTimer sinceSent;
        while (!m_stop) {
            if (!m_pending && (!sinceSent.isValid() || sinceSent.elapsed() >= interval.count())) {
                XEvent event{};
                event.xclient.type = ClientMessage;
                event.xclient.window = m_window;
                event.xclient.message_type = protocols;
                event.xclient.format = 32;
                event.xclient.data.l[0] = long(ping);
                event.xclient.data.l[1] = ++serial; // stands in for the timestamp, to match the answer
                event.xclient.data.l[2] = long(m_window);
                XSendEvent(display, m_window, False, NoEventMask, &event);
                XFlush(display);
                std::lock_guard lock(m_mutex);
                m_sent.start();
                sinceSent.start();
                m_pending = true;
            }
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type != ClientMessage || event.xclient.message_type != protocols ||
                    Atom(event.xclient.data.l[0]) != ping || event.xclient.data.l[1] != serial ||
                    Window(event.xclient.data.l[2]) != m_window)
                    continue;
                std::lock_guard lock(m_mutex);
                if (m_pending) {
                    m_longest = std::max(m_longest, m_sent.elapsed());
                    m_spanLongest = std::max(m_spanLongest, m_sent.elapsed());
                    m_pending = false;
                    ++m_answered;
                }
            }
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(fd, &readable);
            timeval step{0, 2000};
            select(fd + 1, &readable, nullptr, nullptr, &step);
        }
        XCloseDisplay(display);
    }

    static constexpr std::chrono::milliseconds interval{10};
    const unsigned long m_window;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::atomic<qint64> m_answered{0};
    mutable std::mutex m_mutex;
    QElapsedTimer m_sent;
    bool m_pending = false;
    qint64 m_longest = 0;
    qint64 m_spanLongest = 0;
};

void keys(const QString& combination) {
    runCommand(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), combination});
}

// The shipped template as a pattern of the text it renders to: the literal text, and each
// `{{{key}}}` the given pattern.
QString renderedPattern(const QString& shippedFile, const QMap<QString, QString>& keys) {
    QFile file(testsupport::sourcePath("resources/") + shippedFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    static const QRegularExpression tag(QStringLiteral("\\{\\{\\{(\\w+)\\}\\}\\}"));
    QString pattern;
    qsizetype at = 0;
    for (auto it = tag.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        pattern += QRegularExpression::escape(text.mid(at, match.capturedStart() - at));
        pattern += keys.value(match.captured(1), QStringLiteral("(no pattern for the key)"));
        at = match.capturedEnd();
    }
    pattern += QRegularExpression::escape(text.mid(at));
    return QLatin1Char('^') + pattern + QLatin1Char('$');
}

class PromptTemplatesPastTheirBounds : public testsupport::ExecutableRun {
protected:
    PromptTemplatesPastTheirBounds() : ExecutableRun(testsupport::buildPath(VANTIRO_EXECUTABLE)) {}

    void SetUp() override {
        prepareRun(kRecording, QStringLiteral("templates"), kKey);
        if (HasFatalFailure() || IsSkipped())
            return;
        const QString folder = home.filePath(QStringLiteral(".local/share/Vantiro"));
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile user(folder + QStringLiteral("/user.md"));
        ASSERT_TRUE(user.open(QIODevice::WriteOnly));
        const QByteArray open = QByteArray("{{#said}}").repeated(kSections);
        const QByteArray close = QByteArray("{{/said}}").repeated(kSections);
        ASSERT_EQ(user.write(open + "query: {{said}}" + close), open.size() * 2 + 15);
        user.close();
        QFile system(folder + QStringLiteral("/system.md"));
        ASSERT_TRUE(system.open(QIODevice::WriteOnly));
        const QByteArray line = "You are {{persona}}. Answer briefly and kindly; never more than needed.\n";
        const QByteArray block = line.repeated(int(1024 * 1024 / line.size()) + 1).left(1024 * 1024);
        for (qint64 written = 0; written < kSystemBytes; written += block.size())
            ASSERT_EQ(system.write(block), block.size());
        system.close();
        ASSERT_EQ(QFileInfo(system.fileName()).size(), kSystemBytes);

        server.setDefaultReply(CannedReply{200, toolCall(QStringLiteral("speak"), {{"text", kAnswer}})});
        QProcessEnvironment env = programEnvironment();
        // The program's own account of its GUI thread's stalls, for a failure to name.
        env.insert(QStringLiteral("VANTIRO_STALL_MONITOR"), QStringLiteral("50"));
        launch(env);
        if (HasFatalFailure())
            return;
        waitUntilArmed();
    }

    // Opens the text-mode window, types the query and sends it; the request number `count`
    // reaches the provider and its answer is shown. Escape hides the window again. With `timed`,
    // every ping from the submission until the request arrives is answered within 100 ms.
    void ask(size_t count, bool timed = true) {
        keys(QStringLiteral("ctrl+shift+t"));
        ASSERT_TRUE(
            testsupport::waitUntil([this] { return !testsupport::windowOf(vantiro.processId()).isEmpty(); }, 30s))
            << (said({}), output.toStdString());
        if (!pinger)
            pinger = std::make_unique<Pinger>(testsupport::windowOf(vantiro.processId()).toULong());
        // The window is answering before the request goes.
        const qint64 before = pinger->answered();
        ASSERT_TRUE(testsupport::waitUntil([&] { return pinger->answered() > before || pinger->failed(); }, 30s));
        ASSERT_FALSE(pinger->failed()) << "the pinger could not open the display";
        const qsizetype answersBefore = this->count(kAnswer);
        runCommand(QStringLiteral("xdotool"),
                   {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), kQuery});
        pinger->takeLongestMs();
        keys(QStringLiteral("Return"));
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.requestCount() >= count; }, 120s))
            << "request " << count << " never reached the provider\n"
            << (said({}), output.toStdString());
        // From the submission until the request went: the templates were read and rendered then.
        const qint64 whileRendering = pinger->takeLongestMs();
        std::cout << "request " << count
                  << ": longest wait for a _NET_WM_PING answer while it was prepared: " << whileRendering << " ms"
                  << std::endl;
        said({});
        if (timed) {
            EXPECT_LT(whileRendering, 100) << "the window stopped answering for " << whileRendering << " ms\n"
                                           << output.toStdString();
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return this->count(kAnswer) > answersBefore; }, 60s))
            << (said({}), output.toStdString());
        keys(QStringLiteral("Escape"));
        ASSERT_TRUE(
            testsupport::waitUntil([this] { return testsupport::windowOf(vantiro.processId()).isEmpty(); }, 30s));
    }

    void TearDown() override {
        // The figure also when the test failed early, to show how long the window was gone.
        if (pinger) {
            pinger->stop();
            std::cout << "longest wait for a _NET_WM_PING answer: " << pinger->longestWaitMs() << " ms over "
                      << pinger->answered() << " answered pings" << std::endl;
        }
        ExecutableRun::TearDown();
    }

    std::unique_ptr<Pinger> pinger;
};

TEST_F(PromptTemplatesPastTheirBounds, TheWindowKeepsAnsweringAndTheRequestGoesWithTheShippedTemplates) {
    // The first request also pays for the first use of the text-mode path (the program reports a
    // GUI stall of 100 to 150 ms before its turn starts, ahead of any template read); the next two
    // are timed. Each request reads and renders the templates afresh.
    ask(1, false);
    if (HasFatalFailure())
        return;
    ask(2);
    if (HasFatalFailure())
        return;
    ask(3);
    if (HasFatalFailure())
        return;
    // Answered pings after the second answer: the window is still there and serving.
    const qint64 answeredAtTheEnd = pinger->answered();
    ASSERT_TRUE(testsupport::waitUntil([&] { return pinger->answered() > answeredAtTheEnd + 5; }, 30s));
    pinger->stop();

    // Each request as the shipped templates make it: a few kilobytes, not 50 MB.
    ASSERT_EQ(server.requestCount(), 3u);
    const QString location =
        QSysInfo::machineHostName().isEmpty() ? QStringLiteral("Unknown") : QSysInfo::machineHostName();
    const QRegularExpression system(renderedPattern(
        QStringLiteral("system.md"), {{QStringLiteral("persona"), QString()},
                                      {QStringLiteral("profile"), QStringLiteral(", ")},
                                      {QStringLiteral("date"), QStringLiteral("\\d{4}-\\d{2}-\\d{2}")},
                                      {QStringLiteral("time"), QStringLiteral("\\d{2}:\\d{2} (Z|[+-]\\d{2}:\\d{2})")},
                                      {QStringLiteral("location"), QRegularExpression::escape(location)}}));
    // Newer locale data puts a narrow no-break space before AM/PM, older data a space.
    const QRegularExpression user(renderedPattern(
        QStringLiteral("user.md"), {{QStringLiteral("said"), QRegularExpression::escape(kQuery)},
                                    {QStringLiteral("selected"), QStringLiteral("[^\n]*")},
                                    {QStringLiteral("context"), QStringLiteral("[^\n]*")},
                                    {QStringLiteral("search"), QString()},
                                    {QStringLiteral("app"), QStringLiteral("[^\n]*")},
                                    {QStringLiteral("window"), QStringLiteral("[^\n]*")},
                                    {QStringLiteral("date"), QStringLiteral("[A-Z][a-z]{2} \\d{1,2}, \\d{4}")},
                                    {QStringLiteral("time"), QStringLiteral("\\d{1,2}:\\d{2}[ \\x{202F}][AP]M")}}));
    ASSERT_TRUE(system.isValid() && user.isValid());
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i + 1);
        const testsupport::RecordedRequest request = server.requests()[i];
        EXPECT_EQ(request.target, "/v1/chat/completions");
        EXPECT_EQ(request.header("Authorization"), "Bearer " + kKey.toStdString());
        EXPECT_LT(request.body.size(), 100000u);
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
        QStringList keys = body.keys();
        keys.sort();
        EXPECT_EQ(keys, (QStringList{"messages", "model", "temperature", "tool_choice", "tools"}));
        EXPECT_EQ(body.value("model").toString(), QStringLiteral("gpt-4o"));
        const QJsonArray messages = body.value("messages").toArray();
        // The conversation so far: the system prompt, then each request with the answer to it.
        ASSERT_EQ(messages.size(), qsizetype(2 + 3 * i)) << request.body.substr(0, 4000);
        EXPECT_EQ(messages.first().toObject().keys(), (QStringList{"content", "role"}));
        EXPECT_EQ(messages.first().toObject().value("role").toString(), QStringLiteral("system"));
        const QString systemText = messages.first().toObject().value("content").toString();
        EXPECT_TRUE(system.match(systemText).hasMatch()) << systemText.left(2000).toStdString();
        const QJsonObject last = messages.last().toObject();
        EXPECT_EQ(last.value("role").toString(), QStringLiteral("user"));
        const QString userText = last.value("content").toString();
        EXPECT_TRUE(user.match(userText).hasMatch()) << userText.left(2000).toStdString();
    }

    // Why, once for each file, though three requests were rendered.
    said({});
    const QRegularExpression why(QStringLiteral("^.*(user\\.md|system\\.md).*(shipped).*$"),
                                 QRegularExpression::MultilineOption);
    QStringList lines;
    for (auto it = why.globalMatch(output); it.hasNext();)
        lines << it.next().captured(0);
    EXPECT_EQ(lines.size(), 2) << lines.join('\n').toStdString() << "\n" << output.toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("user.md")).size(), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("system.md")).size(), 1) << lines.join('\n').toStdString();
    expectNoSanitizerReport();
}

} // namespace
