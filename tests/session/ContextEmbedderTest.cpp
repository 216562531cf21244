#include "ConsoleCapture.h"
#include "TempEnvironment.h"

#include "common/AIError.h"
#include "common/ApplicationSupportManager.h"
#include "session/ContextEmbedder.h"

#include "QtPrinters.h"

#include "platform/AppPaths.h"
#include "platform/Clock.h"

#include "RunTask.h"

#include <QDir>
#include <QLocale>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <mutex>
#include <set>

using namespace testsupport;

namespace {

class FixedClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime(QDate(2024, 3, 1), QTime(9, 5), QTimeZone::utc()); }
};

const QString supportCopy = QStringLiteral("support");
const QString noFile = QStringLiteral("none");

class ContextEmbedderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::setShared(&clock);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ContextEmbedder::resetTemplateStatusForTesting();
        useResources(QString());             // the shipped ones
        ApplicationSupportManager::shared(); // made once, with its own console lines
    }
    void TearDown() override {
        AppPaths::resetOverrides();
        Clock::setShared(nullptr);
        QLocale::setDefault(QLocale::system());
    }
    // The application's own copies: the shipped ones, or only the given files.
    void useResources(const QString& which, const QMap<QString, QByteArray>& files = {}) {
        if (which.isEmpty()) {
            AppPaths::resetOverrides();
            return;
        }
        const QString root = resources.filePath(which);
        QDir().mkpath(root);
        for (auto it = files.begin(); it != files.end(); ++it)
            writeFile(root + "/" + it.key(), it.value());
        AppPaths::overrideResourcesRoot(root);
    }
    void writeSupport(const QString& name, const QByteArray& content) {
        ASSERT_TRUE(writeFile(env.dataHome() + "/Vantiro/" + name, content));
    }

    TempEnvironment env;
    QTemporaryDir resources;
    FixedClock clock;
};

Interaction ask(const QString& said) {
    return Interaction{said};
}

// The locale's time with its spaces made plain: newer locale data puts a narrow no-break space
// before "AM", older data a space; what is checked is the time and its place in the prompt.
QString plainSpaces(QString text) {
    return text.replace(QChar(0x202F), QLatin1Char(' ')).replace(QChar(0x00A0), QLatin1Char(' '));
}

} // namespace

TEST_F(ContextEmbedderTest, UserPromptWithoutAnyTemplateEscapesAndComplains) {
    useResources("empty");
    ConsoleCapture console;
    EXPECT_EQ(ContextEmbedder::userPrompt(ask("Tom & Jerry")), "query: Tom &amp; Jerry");
    EXPECT_EQ(console.lines(), (QStringList{"❌ CRITICAL: user.md template not found - configuration system failure",
                                            "❌ This should never happen since file is copied from bundle on startup"}));
    ContextEmbedder::userPrompt(ask("again"));
    EXPECT_EQ(console.lines().size(), 4);
}

TEST_F(ContextEmbedderTest, ShippedUserTemplateKeepsTheUsersTextExactly) {
    Interaction interaction{QStringLiteral("fix <b> & \"quotes\" 'too'")};
    interaction.selected = QStringLiteral("x < y > z");
    interaction.app = QStringLiteral("LibreOffice Writer");
    interaction.window = QStringLiteral("Draft.odt");
    interaction.source = QStringLiteral("/home/ann/Draft.odt"); // not offered to the template
    interaction.image = QStringLiteral("AAAA");
    ConsoleCapture console;
    EXPECT_EQ(plainSpaces(ContextEmbedder::userPrompt(interaction)), "query: fix <b> & \"quotes\" 'too'\n"
                                                                     "selected: x < y > z\n"
                                                                     "context: \n"
                                                                     "search results: \n"
                                                                     "---\n"
                                                                     "app: LibreOffice Writer\n"
                                                                     "window: Draft.odt\n"
                                                                     "date: Mar 1, 2024\n"
                                                                     "time: 9:05 AM\n");
    EXPECT_TRUE(console.lines().isEmpty());
}

TEST_F(ContextEmbedderTest, UserTemplatesFromTheSupportFolder) {
    struct Case {
        const char* templateText;
        const char* expected;
        bool warns;
    };
    const Case cases[] = {
        {"{{said}}|{{{said}}}|{{missing}}|{{selected}}|{{search}}", "a&amp;&lt;&gt;&quot;|a&<>\"|||", false},
        {"{{#said}}open section", "", true},
        {"{{date}} at {{time}}", "Mar 1, 2024 at 9:05 AM", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templateText);
        writeSupport("user.md", c.templateText);
        ConsoleCapture console;
        EXPECT_EQ(plainSpaces(ContextEmbedder::userPrompt(ask("a&<>\""))), c.expected);
        EXPECT_EQ(console.lines().size(), c.warns ? 1 : 0);
        if (c.warns) {
            EXPECT_TRUE(console.lines().value(0).startsWith(
                "⚠️ ContextEmbedder: User prompt Mustache template rendering failed: "));
        }
    }
}

TEST_F(ContextEmbedderTest, SystemPromptRendersTheFiveKeys) {
    writeSupport("system.md", "P={{persona}};F={{profile}};D={{date}};T={{time}};L={{location}};X={{nope}}");
    ConsoleCapture console;
    EXPECT_EQ(plainSpaces(ContextEmbedder::systemPrompt("Tom & co", "Ann, teacher", "", "", "ann-laptop")),
              "P=Tom &amp; co;F=Ann, teacher;D=Mar 1, 2024;T=9:05 AM;L=ann-laptop;X=");
    EXPECT_EQ(ContextEmbedder::systemPrompt("p", "f", "2024-03-01", "09:05 Z", "l"),
              "P=p;F=f;D=2024-03-01;T=09:05 Z;L=l;X=");
    EXPECT_TRUE(console.lines().isEmpty()); // the shipped templates both read: no status line

    writeSupport("system-openai.md", "openai {{persona}}");
    EXPECT_EQ(ContextEmbedder::systemPrompt("p", "", "d", "t", "l", QStringLiteral("OpenAI")), "openai p");
    // Without a working copy of its own, a provider gets the shipped per-provider file.
    EXPECT_TRUE(
        ContextEmbedder::systemPrompt("p", "", "d", "t", "l", QStringLiteral("Gemini")).startsWith("# System Context"));
    useResources("only-system", {{"system.md", "s"}, {"user.md", "u"}});
    EXPECT_EQ(ContextEmbedder::systemPrompt("p", "", "d", "t", "l", QStringLiteral("Gemini")).left(4), "P=p;");
}

TEST_F(ContextEmbedderTest, SystemPromptThatDoesNotCompileIsFilledInLiterally) {
    writeSupport("system.md", "{{#persona}} {{persona}} & {{profile}} {{date}} {{time}} {{location}} {{other}}");
    ConsoleCapture console;
    EXPECT_EQ(ContextEmbedder::systemPrompt("A&B", "me", "", "10:00 Z", "here"),
              "{{#persona}} A&B & me Mar 1, 2024 10:00 Z here {{other}}");
    ASSERT_EQ(console.lines().size(), 1);
    EXPECT_TRUE(
        console.lines()[0].startsWith("⚠️ ContextEmbedder: System prompt Mustache template rendering failed: "));
}

TEST_F(ContextEmbedderTest, SystemPromptFallsBackToTheBuiltInText) {
    useResources("user-only", {{"user.md", "query: {{said}}"}});
    ConsoleCapture console;
    const QString prompt = ContextEmbedder::systemPrompt("Cheerful", "Ann, ", "2024-03-01", "09:05 Z", "box");
    EXPECT_TRUE(prompt.contains("Adapt to VT-persona: `Cheerful`"));
    EXPECT_TRUE(prompt.contains("Use VT-user profile: `Ann, `"));
    EXPECT_TRUE(prompt.contains("Reference VT-date: `2024-03-01`, VT-time: `09:05 Z`, VT-location: `box`"));
    EXPECT_FALSE(prompt.contains("{{"));
    EXPECT_EQ(console.lines(),
              (QStringList{"⚠️ ContextEmbedder: Template loading status - System: ❌, User: ✅",
                           "⚠️ ContextEmbedder: Failed to load system.md from Application Support and bundle, "
                           "using fallback"}));
    // The status line comes once per run.
    console.clear();
    ContextEmbedder::systemPrompt("", "", "", "", "");
    EXPECT_EQ(console.lines().size(), 1);
}

TEST_F(ContextEmbedderTest, TemplateStatusNamesTheMissingCopy) {
    useResources("system-only", {{"system.md", "s"}});
    ConsoleCapture console;
    EXPECT_EQ(ContextEmbedder::logTemplateStatus(), std::make_pair(true, false));
    EXPECT_EQ(console.lines(),
              (QStringList{"⚠️ ContextEmbedder: Template loading status - System: ✅, User: ❌"}));
    useResources(QString());
    console.clear();
    EXPECT_EQ(ContextEmbedder::logTemplateStatus(), std::make_pair(true, true));
    EXPECT_TRUE(console.lines().isEmpty());
}

namespace {
QString repeated(const QString& piece, int times) {
    return piece.repeated(times);
}
QString nested(int depth, const QString& inner = QStringLiteral("in")) {
    return repeated(QStringLiteral("{{#said}}"), depth) + inner + repeated(QStringLiteral("{{/said}}"), depth);
}
const QString shippedUserPrompt = QStringLiteral("query: %1\nselected: \ncontext: \nsearch results: \n---\napp: \n"
                                                 "window: \ndate: Mar 1, 2024\ntime: 9:05 AM\n");
} // namespace

// A user template past a bound is replaced by the shipped one and the console says why, once
// for two renderings; one within the bounds renders as written.
TEST_F(ContextEmbedderTest, UserTemplatesPastABoundGiveTheShippedTemplate) {
    const QString said = QString(1000, QLatin1Char('a'));
    const QString tooDeep =
        QStringLiteral("⚠️ ContextEmbedder: user.md nests sections more than 16 deep; using the "
                       "shipped template");
    // Every value counted as sent: said, and the date and time texts.
    const QDateTime now = clock.now();
    const qint64 limit =
        ContextEmbedder::outputAllowance +
        2 * (1000 + ContextEmbedder::mediumDate(now).toUtf8().size() + ContextEmbedder::shortTime(now).toUtf8().size());
    const QString tooLong =
        QStringLiteral("⚠️ ContextEmbedder: user.md renders to more than %1 bytes; using the shipped template")
            .arg(limit);
    struct Case {
        const char* name;
        QString templateText;
        QString expected;
        QString why; // empty: no line
    };
    const Case cases[] = {
        {"sections 16 deep", nested(16), "in", {}},
        {"sections 17 deep", nested(17), shippedUserPrompt.arg(said), tooDeep},
        {"2,000 sections deep", nested(2000), shippedUserPrompt.arg(said), tooDeep},
        {"17 deep after a delimiter change",
         "{{=<% %>=}}" + repeated("<%#said%>", 17) + "x" + repeated("<%/said%>", 17), shippedUserPrompt.arg(said),
         tooDeep},
        {"inverted sections count too", repeated("{{^none}}", 17) + "x" + repeated("{{/none}}", 17),
         shippedUserPrompt.arg(said), tooDeep},
        {"17 triple-brace tags are no sections", repeated("{{{#said}}}", 17) + "x", "x", {}},
        {"a value used a thousand times", repeated("{{{said}}}", 1000), repeated(said, 1000), {}},
        {"used 1,100 times", repeated("{{said}}", 1100), shippedUserPrompt.arg(said), tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContextEmbedder::resetTemplateStatusForTesting();
        writeSupport("user.md", c.templateText.toUtf8());
        ConsoleCapture console;
        EXPECT_EQ(plainSpaces(ContextEmbedder::userPrompt(ask(said))), c.expected);
        EXPECT_EQ(plainSpaces(ContextEmbedder::userPrompt(ask(said))), c.expected);
        EXPECT_EQ(console.lines(), c.why.isEmpty() ? QStringList() : QStringList{c.why});
    }
}

// A partial would run a value (text from outside) as a template: it renders as nothing.
TEST_F(ContextEmbedderTest, PartialsRenderAsNothing) {
    writeSupport("user.md", "a|{{>said}}|{{>selected}}|b");
    Interaction interaction{QStringLiteral("{{selected}}")};
    interaction.selected = QStringLiteral("{{>selected}}");
    ConsoleCapture console;
    EXPECT_EQ(ContextEmbedder::userPrompt(interaction), "a|||b");
    EXPECT_TRUE(console.lines().isEmpty());
}

// The system template the same way; a shipped copy past a bound leaves the built-in text.
TEST_F(ContextEmbedderTest, SystemTemplatesPastABoundGiveTheShippedThenTheBuiltInTemplate) {
    const QString tooDeep = QStringLiteral("⚠️ ContextEmbedder: system.md nests sections more than 16 deep; using "
                                           "the shipped template");
    writeSupport("system.md", nested(17, QStringLiteral("{{persona}}")).toUtf8());
    ConsoleCapture console;
    for (int run = 0; run < 2; ++run) {
        const QString prompt = ContextEmbedder::systemPrompt("Calm", "Ann, ", "2024-03-01", "09:05 Z", "box");
        EXPECT_TRUE(prompt.startsWith("# System Context\n")) << prompt.left(200).toStdString();
        EXPECT_TRUE(prompt.contains("box")) << prompt.toStdString();
    }
    EXPECT_EQ(console.lines(), QStringList{tooDeep});

    useResources("deep", {{"system.md", nested(40).toUtf8()}, {"user.md", "u"}});
    ContextEmbedder::resetTemplateStatusForTesting();
    console.clear();
    const QString prompt = ContextEmbedder::systemPrompt("Calm", "Ann, ", "2024-03-01", "09:05 Z", "box");
    EXPECT_TRUE(prompt.contains("Reference VT-date: `2024-03-01`, VT-time: `09:05 Z`, VT-location: `box`"));
    EXPECT_EQ(console.lines(), QStringList{tooDeep});
}

// The renderings a turn awaits run on the thread pool (the clock they read tells where) and give
// what the plain calls give.
TEST_F(ContextEmbedderTest, BackgroundRenderingsRunOffTheCallingThread) {
    class WhereClock final : public Clock {
    public:
        QDateTime now() const override {
            std::lock_guard lock(mutex);
            threads.insert(QThread::currentThread());
            return QDateTime(QDate(2024, 3, 1), QTime(9, 5), QTimeZone::utc());
        }
        mutable std::mutex mutex;
        mutable std::set<QThread*> threads;
    } where;
    Clock::setShared(&where);
    writeSupport("user.md", "{{said}}");
    writeSupport("system.md", "{{persona}}");
    EXPECT_EQ(runTask(ContextEmbedder::userPromptInBackground(ask("a&b"))), "a&amp;b");
    EXPECT_EQ(runTask(ContextEmbedder::systemPromptInBackground("p", "f", "d", "t", "l")), "p");
    Clock::setShared(&clock);
    ASSERT_FALSE(where.threads.empty());
    EXPECT_EQ(where.threads.count(QThread::currentThread()), 0u);
}

TEST(ContextEmbedderBlocks, RequestResponseAndError) {
    ConsoleCapture console;
    ContextEmbedder::logRequest("OpenAI", "gpt-4o", 1, "query: hi", true);
    EXPECT_EQ(console.lines(), (QStringList{"provider: OpenAI ( gpt-4o ) (1 messages)",
                                            "=============== REQUEST ================", "query: hi",
                                            "image: [base64 png data]", "======================================="}));
    console.clear();
    ContextEmbedder::logResponse(
        ProviderReply{QStringLiteral("Hello"), std::nullopt, std::nullopt, QStringLiteral("AA")});
    EXPECT_EQ(console.lines(), (QStringList{"", "=============== RESPONSE ===============", "Hello",
                                            "image: [base64 png data]", "======================================", ""}));
    console.clear();
    ContextEmbedder::logResponse(ProviderReply{QString(), QList<ToolCall>{}, std::nullopt, std::nullopt});
    ContextEmbedder::logResponse(ProviderReply{});
    EXPECT_TRUE(console.lines().isEmpty());
    ContextEmbedder::logError(AIError::rateLimitExceeded());
    EXPECT_EQ(console.lines(), (QStringList{"", "=============== ERROR ================", "Rate limit exceeded",
                                            "======================================"}));
}

TEST(ContextEmbedderBlocks, ToolCallBlockShowsWhatEachToolCarries) {
    const auto J = [](const char* text) { return JsonValue::parse(text); };
    ProviderReply reply;
    reply.text = QStringLiteral("not printed");
    reply.toolCalls = QList<ToolCall>{
        {"1", "speak", J(R"({"text":"Hi there"})")},
        {"2", "write", J(R"({"text":5})")},
        {"3", "create_diagram", J(R"({"diagramCode":"graph TD; A-->B","title":"T"})")},
        {"4", "add_note", J(R"({"content":"<p>n</p>"})")},
        {"5", "flashcards", J(R"({"flashcard_data":{"topic":"x","flashcards":[]}})")},
        {"6", "quiz", J(R"({"quiz_data":"not an object"})")},
        {"7", "contact", J(R"({"firstName":"Ann","emails":["a@b.c"],"age":3})")},
    };
    ConsoleCapture console;
    ContextEmbedder::logResponse(reply);
    EXPECT_EQ(console.lines(),
              (QStringList{"", "=============== TOOL CALL ===============", "speak:", "Hi there",
                           "write:", "create_diagram:", "graph TD; A-->B", "add_note:", "<p>n</p>",
                           "flashcards:", R"({"topic":"x","flashcards":[]})", "quiz:", "contact:", "firstName: Ann",
                           R"(emails: ["a@b.c"])", "age: 3", "========================================", ""}));
}
