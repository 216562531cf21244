/*
 * Covers how the tool configuration is loaded, which tools it offers and where its search keys are
 * kept. The fixture points the application support folder at a temporary directory and clears the
 * keychain entries; a test then makes a manager, writes and loads a working copy of
 * tools-config.json, and compares tools and console lines. The search tool ties the two halves
 * together, because it is offered only when a search key can be read. Some tests use the session's
 * real Secret Service, others a fake store or one that blocks its reads. The last test covers the
 * JSON form of a tool execution by itself.
 */
#include "providers/ToolsConfigManager.h"
#include "ConsoleCapture.h"
#include "FakeSecretStore.h"
#include "RunTask.h"
#include "TempEnvironment.h"
#include "TestKeyring.h"
#include "WaitingKeyring.h"
#include "common/ApplicationSupportManager.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/SecretStore.h"
#include "providers/ChatMessage.h"
#include "providers/ToolExecution.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

using testsupport::ConsoleCapture;

namespace {
// Must be the service name the manager stores under, because the lookups and the clean-up between
// tests address entries by it.
const QString kService = QStringLiteral("kva.fsbjvxl.zdadasx");

// Goes to the store without the manager, so a test sees what was really written. A removed entry
// reads as empty text.
QString secretToolLookup(const QString& account) {
    return testsupport::secretToolLookup(kService, account);
}

// Keeps the order of the list, so comparing the names also checks the order in which the tools are
// offered.
QStringList names(const QList<ToolDefinition>& definitions) {
    QStringList out;
    for (const auto& d : definitions)
        out.append(d.name);
    return out;
}

// The pointer refers into the caller's list and is valid only while that list lives unchanged.
// Null means that no tool has the name.
const ToolDefinition* find(const QList<ToolDefinition>& definitions, const QString& name) {
    for (const auto& d : definitions) {
        if (d.name == name)
            return &d;
    }
    return nullptr;
}

// Follows the member order of the JSON object. Expected lists such as firstName, lastName,
// phoneNumbers, emails are not alphabetical, so the comparison depends on JsonValue keeping
// insertion order.
QStringList parameterNames(const ToolDefinition& definition) {
    QStringList out;
    for (auto it = definition.parameters.begin(); it != definition.parameters.end(); ++it)
        out.append(qstr(it.key()));
    return out;
}

// Every object schema names its properties: one provider rejects object schemas without any.
void expectObjectsHaveProperties(const JsonValue& schema, const std::string& where) {
    if (schema.is_object()) {
        // value() gives null for an object without a type, so the parameter map itself, which is
        // not a schema, passes over this check.
        if (schema.value("type", JsonValue()) == "object") {
            // contains() has to come first, because operator[] on a const object requires the
            // member to exist.
            EXPECT_TRUE(schema.contains("properties") && schema["properties"].is_object() &&
                        !schema["properties"].empty())
                << where;
        }
        // Applies to each object visited, with or without a type.
        EXPECT_FALSE(schema.contains("additionalProperties")) << where;
        // The path grows with each level, from quiz to quiz.quiz_data and onward, so a failure
        // names the exact place.
        for (auto it = schema.begin(); it != schema.end(); ++it)
            expectObjectsHaveProperties(it.value(), where + "." + it.key());
    } else if (schema.is_array()) {
        for (size_t i = 0; i < schema.size(); ++i)
            expectObjectsHaveProperties(schema[i], where + "[" + std::to_string(i) + "]");
    }
}
// A keychain whose reads wait until the test lets them answer, as a keyring that is slow to
// reply does (the real one cannot be made to hold a reply on cue).
class HeldSecretStore final : public SecretStore {
public:
    // Writes are not held back, so a test can store a key while reads would still block.
    int store(const QString& s, const QString& a, const QByteArray& d) override { return items.store(s, a, d); }
    // The read is counted before it blocks, which lets a test see that it has begun while it is
    // still waiting. The wait is tied to m_open, so a read that starts after release() goes
    // straight through and a spurious wakeup just waits again.
    Lookup load(const QString& s, const QString& a) override {
        ++reads;
        std::unique_lock lock(m_mutex);
        m_released.wait(lock, [this] { return m_open; });
        return items.load(s, a);
    }
    int remove(const QString& s, const QString& a) override { return items.remove(s, a); }
    bool isAvailable() override { return true; }
    // Opens the store for good, as m_open is not set back, and a second call changes nothing. The
    // flag is set under the mutex so that a reader between its check and its wait cannot miss the
    // notification. The lock is given up first, so woken readers do not run into it.
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_released.notify_all();
    }

    FakeSecretStore items;
    // Atomic because a reader thread raises it outside the mutex while the test thread polls it.
    std::atomic<int> reads{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_open = false;
};

// Waits for the tool list and then fills out. The coroutine goes on after the call that started it
// has returned, so it holds its own shared_ptr to the result; the manager is a plain pointer and
// has to stay alive until the listing is done.
QCoro::Task<> listTools(ToolsConfigManager* manager, std::shared_ptr<std::optional<QStringList>> out) {
    const auto listing = manager->toolDefinitionsInBackground();
    const QList<ToolDefinition> tools = co_await listing;
    *out = names(tools);
}
} // namespace

// The tool configuration with the real Secret Service of the test session and a private
// Application Support folder.
class ToolsConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The keyring check comes before clearKeychain(), which removes entries under the accounts
        // the application itself uses.
        VANTIRO_REQUIRE_PRIVATE_KEYRING(SecretStore::shared());
        ASSERT_TRUE(root.isValid());
        // The folder is redirected before a manager can exist, because creating one writes files
        // there. No manager is made here, so a test can first prepare old settings or another
        // store.
        AppPaths::overrideApplicationSupportBase(root.filePath("support"));
        clearKeychain();
        defaults = std::make_unique<Defaults>(root.filePath("defaults.conf"));
        support = std::make_unique<ApplicationSupportManager>();
    }
    void TearDown() override {
        // The manager goes while the support folder still points at the temporary directory.
        manager.reset();
        // TearDown also runs when SetUp stopped early, so the session is checked again before
        // entries are removed.
        if (testsupport::inPrivateTestSession() && SecretStore::shared().isAvailable())
            clearKeychain();
        AppPaths::resetOverrides();
    }
    void clearKeychain() {
        // Three provider keys and the engine identifier. An account missing from this list would
        // carry its value over into the next test.
        for (const char* account :
             {"api-key-tavily", "api-key-brave", "api-key-google-search", "google-search-engine-id"})
            SecretStore::shared().remove(kService, QString::fromLatin1(account));
    }
    // Replaces the previous manager, so references from an earlier make() or loaded() are no
    // longer valid.
    ToolsConfigManager& make(SecretStore& secrets = SecretStore::shared()) {
        manager = std::make_unique<ToolsConfigManager>(*defaults, secrets, *support);
        return *manager;
    }
    void writeWorkingCopy(const QByteArray& content) {
        // A failed ASSERT in a helper returns from the helper alone; the calling test continues,
        // although marked as failed.
        ASSERT_TRUE(testsupport::writeFile(root.filePath("support/Vantiro/tools-config.json"), content));
    }
    // A manager that has loaded the given working copy.
    ToolsConfigManager& loaded(const QByteArray& content) {
        // The manager is made before the file is written, because its creation updates the files
        // in the support folder and could touch a copy written earlier.
        ToolsConfigManager& m = make();
        writeWorkingCopy(content);
        m.loadConfiguration();
        return m;
    }

    // Members are destroyed from the bottom up: the manager before the support and defaults
    // objects it was built over, and the temporary folder last.
    QTemporaryDir root;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<ApplicationSupportManager> support;
    std::unique_ptr<ToolsConfigManager> manager;
};

TEST_F(ToolsConfigTest, ShippedFileOffersTheEightToolsWithTheArgumentsTheTurnReads) {
    ConsoleCapture console;
    ToolsConfigManager& m = make();
    EXPECT_TRUE(QFile::exists(root.filePath("support/Vantiro/tools-config.json"))) << "creation updates the files";
    m.loadConfiguration();
    ASSERT_TRUE(m.loadedConfiguration);
    EXPECT_TRUE(console.lines().contains("✅ Tool configuration loaded successfully with 8 tools"));
    // The log names the tools alphabetically, whereas the offered list follows the order of the
    // file.
    EXPECT_TRUE(
        console.lines().contains("📋 Loaded tools: contact, diagram, flashcards, note, quiz, search, speak, write"));

    // Without a search key the search tool would be skipped and seven tools would remain.
    m.setAPIKey(QStringLiteral("tvly-shipped"), SearchProvider::tavily);
    const QList<ToolDefinition> tools = testsupport::WaitingKeyring::toolDefinitions(m);
    const std::map<QString, QStringList> expected{
        {"write", {"text"}},
        {"speak", {"text"}},
        {"contact", {"firstName", "lastName", "phoneNumbers", "emails", "company", "jobTitle", "notes"}},
        {"note", {"content", "title", "source"}},
        {"diagram", {"diagramCode", "title"}},
        {"flashcards", {"flashcard_data"}},
        {"quiz", {"quiz_data"}},
        {"search", {"query", "small_talk"}},
    };
    // The right size together with eight expected names, each found below, rules out any other
    // tool.
    ASSERT_EQ(tools.size(), 8);
    for (const auto& [name, parameters] : expected) {
        const ToolDefinition* tool = find(tools, name);
        ASSERT_NE(tool, nullptr) << name.toStdString();
        EXPECT_FALSE(tool->description.isEmpty());
        // The lists are compared element by element, so the order of the parameters counts too.
        EXPECT_EQ(parameterNames(*tool), parameters) << name.toStdString();
        EXPECT_FALSE(tool->required.has_value());
        for (auto it = tool->parameters.begin(); it != tool->parameters.end(); ++it)
            EXPECT_TRUE(it.value().contains("type") && it.value().contains("description")) << it.key();
        expectObjectsHaveProperties(tool->parameters, name.toStdString());
    }
}

TEST_F(ToolsConfigTest, SearchIsOfferedOnlyWhileASearchKeyIsStored) {
    ToolsConfigManager& m = loaded(R"({"version": "t", "tools": {
        "write": {"description": "w"}, "speak": {"description": "s"}, "search": {"description": "q"}}})");
    {
        ConsoleCapture console;
        // The remaining tools keep the order of the file, write before speak, and leaving out
        // search is reported on the console.
        EXPECT_EQ(names(testsupport::WaitingKeyring::toolDefinitions(m)), (QStringList{"write", "speak"}));
        EXPECT_EQ(console.lines(), QStringList{"⚠️ Skipping search tool - no search provider API keys configured"});
    }
    m.setGoogleSearchEngineID(QStringLiteral("0123:engine"));
    EXPECT_EQ(names(testsupport::WaitingKeyring::toolDefinitions(m)), (QStringList{"write", "speak"}))
        << "an engine identifier alone is no key";

    m.setAPIKey(QStringLiteral("AIza-google-only"), SearchProvider::google);
    EXPECT_EQ(names(testsupport::WaitingKeyring::toolDefinitions(m)), (QStringList{"write", "speak", "search"}));
    // Google's key is removed before the next listing, which shows that a Tavily key is enough
    // alone.
    m.setAPIKey(std::nullopt, SearchProvider::google);
    m.setAPIKey(QStringLiteral("tvly-abc"), SearchProvider::tavily);
    EXPECT_EQ(names(testsupport::WaitingKeyring::toolDefinitions(m)), (QStringList{"write", "speak", "search"}));
}

// The same answers with the keys read off the calling thread, from the real keyring.
TEST_F(ToolsConfigTest, SearchIsOfferedOnlyWhileASearchKeyIsStoredReadInTheBackground) {
    ToolsConfigManager& m = loaded(R"({"version": "t", "tools": {
        "write": {"description": "w"}, "speak": {"description": "s"}, "search": {"description": "q"}}})");
    // Each call starts a new background listing and runs it to its end, so it sees the keys as
    // they are stored at that moment.
    const auto listed = [&] { return names(testsupport::runTask(m.toolDefinitionsInBackground())); };
    {
        ConsoleCapture console;
        EXPECT_EQ(listed(), (QStringList{"write", "speak"}));
        EXPECT_EQ(console.lines(), QStringList{"⚠️ Skipping search tool - no search provider API keys configured"});
    }
    m.setGoogleSearchEngineID(QStringLiteral("0123:engine"));
    EXPECT_EQ(listed(), (QStringList{"write", "speak"})) << "an engine identifier alone is no key";
    EXPECT_EQ(testsupport::runTask(m.googleSearchEngineIDInBackground()), "0123:engine");
    m.setAPIKey(QStringLiteral("AIza-google-only"), SearchProvider::google);
    EXPECT_EQ(listed(), (QStringList{"write", "speak", "search"}));
    // Google is preferred while it alone has a key. Once Tavily has one as well, Tavily comes
    // first, although Google's key is still stored.
    EXPECT_EQ(testsupport::runTask(m.preferredSearchProviderInBackground()), SearchProvider::google);
    m.setAPIKey(QStringLiteral("tvly-abc"), SearchProvider::tavily);
    EXPECT_EQ(testsupport::runTask(m.apiKeyInBackground(SearchProvider::tavily)), "tvly-abc");
    EXPECT_EQ(testsupport::runTask(m.preferredSearchProviderInBackground()), SearchProvider::tavily);
    EXPECT_FALSE(testsupport::runTask(m.apiKeyInBackground(SearchProvider::brave)));
}

// While the keyring holds its answer the calling thread goes on serving its events, and the tools
// come with the keyring's own answer once it gives it.
TEST_F(ToolsConfigTest, TheToolsWaitForAHeldKeyringWithoutHoldingTheThread) {
    // Outlives the test: its read runs on the keyring's reader thread, which the release below lets go.
    static HeldSecretStore held;
    // Its destructor also runs when a failed ASSERT leaves the test early; without it the reader
    // thread would stay blocked.
    struct ReleaseAtEnd {
        ~ReleaseAtEnd() { held.release(); }
    } releaseAtEnd;
    // The key is in place before the listing starts, so the held read finds it once it is let go.
    ASSERT_EQ(held.items.store(kService, QStringLiteral("api-key-brave"), "brave-held"), SecretStore::success);
    manager = std::make_unique<ToolsConfigManager>(*defaults, held, *support);
    writeWorkingCopy(R"({"version": "t", "tools": {"write": {"description": "w"}, "search": {"description": "q"}}})");
    manager->loadConfiguration();

    auto tools = std::make_shared<std::optional<QStringList>>();
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. The listing therefore goes forward while this test serves events, and reports
    // through the shared result.
    listTools(manager.get(), tools);
    // Makes sure that a read is really under way. Otherwise the ticks below could pass before the
    // keyring had been asked at all.
    ASSERT_TRUE(testsupport::waitUntil([&] { return held.reads.load() >= 1; }));
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    // The timer fires only while this thread runs its event loop, so five ticks at 10 ms show that
    // the thread is free while the read is held.
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return ticks >= 5; }));
    EXPECT_FALSE(tools->has_value()) << "the tools came before the keyring answered";
    // Still a single read: the other accounts are not asked while the first one waits.
    EXPECT_EQ(held.reads.load(), 1);

    held.release();
    ASSERT_TRUE(testsupport::waitUntil([&] { return tools->has_value(); }));
    // search is in the list, so the late answer was used; waiting was not taken to mean that no
    // key is stored.
    EXPECT_EQ(**tools, (QStringList{"write", "search"}));
}

TEST_F(ToolsConfigTest, ReadingRulesOfTheFile) {
    // Mixes accepted and odd entries. Members such as extra and other are passed over without a
    // word, tools with unknown names are skipped with a warning, and the accepted ones keep the
    // order of the file.
    ToolsConfigManager& m = loaded(R"({"version": "2", "extra": 1, "tools": {
        "web_search": {"description": "x"},
        "create_diagram": {"description": "x"},
        "note": {"description": "n", "other": true, "parameters": {
            "content": {"type": "string", "description": "body"},
            "title": "free text",
            "source": null,
            "tags": ["a", null],
            "count": 3}},
        "speak": {"description": "s"},
        "write": {"description": "w", "parameters": "not an object"}}})");
    // Capturing starts after the file is loaded, so the two warnings come from listing the tools,
    // not from reading them.
    ConsoleCapture console;
    const QList<ToolDefinition> tools = testsupport::WaitingKeyring::toolDefinitions(m);

    EXPECT_EQ(names(tools), (QStringList{"note", "speak", "write"}));
    EXPECT_EQ(console.lines(), (QStringList{"⚠️ Skipping unsupported tool 'web_search' from configuration",
                                            "⚠️ Skipping unsupported tool 'create_diagram' from configuration"}));
    const ToolDefinition& note = tools[0];
    EXPECT_EQ(note.description, "n");
    // Values that are not objects are wrapped or dropped: the text becomes {"value": "free text"}
    // and 3 becomes {"value": 3}, while the null source and the tags list disappear.
    EXPECT_EQ(note.parameters, JsonValue::parse(R"({"content": {"type": "string", "description": "body"},
        "title": {"value": "free text"}, "count": {"value": 3}})"));
    // speak has no parameters and write has text in their place; both give an empty object, not
    // null.
    EXPECT_EQ(tools[1].parameters, JsonValue::object());
    EXPECT_EQ(tools[2].parameters, JsonValue::object());
    EXPECT_EQ(m.loadedConfiguration->version, "2");
}

TEST_F(ToolsConfigTest, EmptyAndAllUnsupportedToolLists) {
    {
        ToolsConfigManager& m = loaded(R"({"version": "1", "tools": {}})");
        ConsoleCapture console;
        EXPECT_TRUE(testsupport::WaitingKeyring::toolDefinitions(m).isEmpty());
        // An empty list is a valid configuration, with a message of its own and no error.
        EXPECT_EQ(console.lines(), QStringList{"📋 No tools configured - direct text responses only"});
    }
    {
        ToolsConfigManager& m = loaded(R"({"version": "1", "tools": {"web_search": {"description": "x"}}})");
        ConsoleCapture console;
        EXPECT_TRUE(testsupport::WaitingKeyring::toolDefinitions(m).isEmpty());
        // The file did name a tool, so this empty result must not be reported as nothing being
        // configured.
        EXPECT_FALSE(console.text().contains("No tools configured"));
    }
}

TEST_F(ToolsConfigTest, RejectedFilesLeaveNoConfigurationAndNoTools) {
    // The reason names the path of the failing member, as in tools.speak.description. In that body
    // write is valid, but the whole file is rejected and write is not kept. The last body breaks
    // off midway and is not JSON.
    const struct {
        const char* content;
        const char* reason;
    } cases[] = {
        {R"({"tools": {"write": {"description": "w"}}})", "Key not found at version"},
        {R"({"version": 1, "tools": {}})", "Type mismatch at version"},
        {R"({"version": "1", "tools": []})", "Type mismatch at tools"},
        {R"({"version": "1", "tools": {"write": {"description": "w"}, "speak": {"parameters": {}}}})",
         "Key not found at tools.speak.description"},
        {R"({"version": "1", "tools": {)", "isn't valid JSON"},
    };
    for (const auto& c : cases) {
        ConsoleCapture console;
        ToolsConfigManager& m = loaded(c.content);
        EXPECT_FALSE(m.loadedConfiguration) << c.content;
        const QStringList lines = console.lines();
        // Making the manager is captured too, so other lines may come first. The two that matter
        // are taken from the end, which needs at least two lines.
        ASSERT_GE(lines.size(), 2) << c.content;
        EXPECT_TRUE(lines[lines.size() - 2].startsWith("❌ Failed to decode configuration: ")) << c.content;
        EXPECT_TRUE(lines[lines.size() - 2].contains(c.reason)) << lines[lines.size() - 2].toStdString();
        EXPECT_EQ(lines.last(), "⚠️ Failed to load tool configuration, will use hard-coded fallback");

        console.clear();
        // No other tools take the place of a rejected file: the list stays empty, and the console
        // reports it when the tools are asked for.
        EXPECT_TRUE(testsupport::WaitingKeyring::toolDefinitions(m).isEmpty());
        EXPECT_EQ(console.lines(),
                  (QStringList{"❌ CRITICAL: tools-config.json not found - configuration system failure",
                               "❌ This should never happen since file is copied from bundle on startup"}));
    }
}

TEST_F(ToolsConfigTest, UnreadableWorkingCopyFallsBackToTheShippedFile) {
    ToolsConfigManager& m = make();
    // The bytes FF and FE cannot occur in UTF-8, so this copy cannot be read as text. That leads
    // to the shipped file, whereas a readable copy with bad content leaves no configuration at
    // all.
    writeWorkingCopy(QByteArray("{\"version\": \"\xff\xfe\", \"tools\": {}}"));
    ConsoleCapture console;
    m.loadConfiguration();
    ASSERT_TRUE(m.loadedConfiguration);
    EXPECT_EQ(m.loadedConfiguration->tools.size(), 8u);
    EXPECT_EQ(console.lines().first(), "✅ Successfully decoded configuration from Application Support or bundle");
}

// A working copy past the size cap of support files is not read: the shipped tools are loaded,
// and the console says why.
TEST_F(ToolsConfigTest, AWorkingCopyPastTheSizeCapGivesTheShippedFile) {
    ToolsConfigManager& m = make();
    // The description alone fills the cap, so the JSON around it is what puts the file over.
    const QByteArray description(maxSupportFileBytes, 'd');
    writeWorkingCopy(R"({"version": "9", "tools": {"speak": {"description": ")" + description + R"("}}})");
    ConsoleCapture console;
    m.loadConfiguration();
    ASSERT_TRUE(m.loadedConfiguration);
    EXPECT_EQ(m.loadedConfiguration->tools.size(), 8u);
    // The JSON around the description has 53 bytes before it and 4 after it, 57 in all, which
    // makes 262144 + 57 = 262201 bytes. value() gives an empty string when there is no such line,
    // so a silent console fails the comparison without reading past the list.
    EXPECT_EQ(console.lines().value(0),
              QStringLiteral("ApplicationSupportManager: tools-config.json is %1 bytes, more than the 262144 a "
                             "support file may hold; using the shipped copy")
                  .arg(description.size() + 57));
    EXPECT_EQ(console.lines().value(1), "✅ Successfully decoded configuration from Application Support or bundle");
}

TEST_F(ToolsConfigTest, ConfigurationWritesBackInItsOwnForm) {
    // quiz has nested parameters and speak an empty object; the empty one must be written back too
    // and not left out.
    const QByteArray text = R"({"version": "3", "tools": {"quiz": {"description": "q", "parameters": {
        "quiz_data": {"type": "object", "description": "d", "properties": {"n": {"type": "integer"}}}}},
        "speak": {"description": "s", "parameters": {}}}})";
    const ToolConfiguration configuration = ToolConfiguration::decode(text);
    const JsonValue written = configuration.toJson();
    EXPECT_EQ(written, JsonValue::parse(text));
    // version is written ahead of tools, which again depends on insertion order, as sorting would
    // put tools first.
    EXPECT_EQ(written.begin().key(), "version");
    EXPECT_EQ(ToolConfiguration::fromJson(written).toJson(), written);
}

TEST_F(ToolsConfigTest, KeysLiveInTheSecretServiceUnderTheirAccounts) {
    ToolsConfigManager& m = make();
    const struct {
        SearchProvider provider;
        const char* account;
    } cases[] = {{SearchProvider::tavily, "api-key-tavily"},
                 {SearchProvider::brave, "api-key-brave"},
                 {SearchProvider::google, "api-key-google-search"}};
    for (const auto& c : cases) {
        // The provider's name is part of each key, as in key-for-tavily-Zq, so a value stored
        // under the wrong account would be noticed.
        const QString key = QStringLiteral("key-for-%1-Zq").arg(c.provider.rawValue());
        m.setAPIKey(key, c.provider);
        EXPECT_EQ(secretToolLookup(c.account), key);
        EXPECT_EQ(testsupport::WaitingKeyring::apiKey(m, c.provider), key);
    }
    EXPECT_EQ(testsupport::WaitingKeyring::availableSearchProviders(m),
              (QList<SearchProvider>{SearchProvider::tavily, SearchProvider::brave, SearchProvider::google}));
    EXPECT_FALSE(testsupport::WaitingKeyring::apiKey(m, SearchProvider::fallback));

    m.setGoogleSearchEngineID(QStringLiteral("0123:abc_defg"));
    EXPECT_EQ(secretToolLookup("google-search-engine-id"), "0123:abc_defg");
    EXPECT_EQ(testsupport::WaitingKeyring::googleSearchEngineID(m), "0123:abc_defg");

    // Empty text and no value both mean removal, for the keys and for the engine identifier.
    m.setAPIKey(QString(), SearchProvider::tavily);
    m.setAPIKey(std::nullopt, SearchProvider::brave);
    m.setGoogleSearchEngineID(QString());
    EXPECT_EQ(secretToolLookup("api-key-tavily"), "");
    EXPECT_FALSE(testsupport::WaitingKeyring::apiKey(m, SearchProvider::tavily));
    EXPECT_FALSE(testsupport::WaitingKeyring::apiKey(m, SearchProvider::brave));
    EXPECT_FALSE(testsupport::WaitingKeyring::googleSearchEngineID(m));
    // Google holds the one key that is left, so it is preferred although it comes last in the
    // order.
    EXPECT_EQ(testsupport::WaitingKeyring::preferredSearchProvider(m), SearchProvider::google);
    // Holds when the settings file does not exist, and also when it exists without the key in it.
    // Keys must not reach the plain settings.
    EXPECT_FALSE(QFile(defaults->fileName()).exists() &&
                 testsupport::readFile(defaults->fileName()).contains("key-for-google"));
}

TEST_F(ToolsConfigTest, PlainValueFromAnOlderVersionMovesIntoTheSecretService) {
    defaults->setValue("Vantiro.API.Brave", "brave-plain-key");
    defaults->setValue("Vantiro.API.GoogleCX", "0123:legacy_cx");
    ToolsConfigManager& m = make();

    // Reading a key is what moves it. Afterwards the secret store holds it and the plain setting
    // is gone; the engine identifier below moves in the same way.
    EXPECT_EQ(testsupport::WaitingKeyring::preferredSearchProvider(m), SearchProvider::brave);
    EXPECT_EQ(secretToolLookup("api-key-brave"), "brave-plain-key");
    EXPECT_FALSE(defaults->contains("Vantiro.API.Brave"));
    // The file itself is searched, because the value has to be gone from disk and not just from
    // the settings in memory.
    EXPECT_FALSE(testsupport::readFile(defaults->fileName()).contains("brave-plain-key"));
    EXPECT_EQ(testsupport::WaitingKeyring::googleSearchEngineID(m), "0123:legacy_cx");
    EXPECT_FALSE(defaults->contains("Vantiro.API.GoogleCX"));

    m.setAPIKey(QStringLiteral("tvly-new"), SearchProvider::tavily);
    EXPECT_EQ(testsupport::WaitingKeyring::preferredSearchProvider(m), SearchProvider::tavily);

    // Puts a plain value back next to the stored key. If removal cleared the keychain alone, the
    // next read would find this value and move it in again.
    defaults->setValue("Vantiro.API.Brave", "stale-plain");
    m.setAPIKey(std::nullopt, SearchProvider::brave);
    EXPECT_FALSE(testsupport::WaitingKeyring::apiKey(m, SearchProvider::brave))
        << "removing empties the keychain and the old plain value";
    EXPECT_FALSE(defaults->contains("Vantiro.API.Brave"));
}

TEST_F(ToolsConfigTest, PlainValueStaysUntilTheKeychainHoldsIt) {
    FakeSecretStore secrets;
    // Lets the first store fail and later ones succeed, so the first read below fails to move the
    // key and the second one completes the move.
    secrets.failNextStores = 1;
    defaults->setValue("Vantiro.API.Tavily", "tvly-plain-secret");
    ToolsConfigManager& m = make(secrets);

    ConsoleCapture console;
    EXPECT_EQ(testsupport::WaitingKeyring::apiKey(m, SearchProvider::tavily), "tvly-plain-secret");
    EXPECT_EQ(console.lines(), QStringList{"⚠️ Failed to store api-key-tavily in Keychain: -36"});
    // A failed move still gives the caller the key, and the plain copy stays because it is the
    // only one.
    EXPECT_EQ(defaults->string("Vantiro.API.Tavily"), "tvly-plain-secret");

    // The move is tried again on the next read. The plain copy is dropped only after the keychain
    // has the value.
    EXPECT_EQ(testsupport::WaitingKeyring::apiKey(m, SearchProvider::tavily), "tvly-plain-secret");
    EXPECT_EQ(secrets.load(kService, "api-key-tavily").data, QByteArray("tvly-plain-secret"));
    EXPECT_FALSE(defaults->contains("Vantiro.API.Tavily"));

    // A keyring that cannot be reached keeps the plain copy and says nothing with the key in it.
    defaults->setValue("Vantiro.API.Brave", "brave-plain-secret");
    secrets.available = false;
    console.clear();
    EXPECT_EQ(testsupport::WaitingKeyring::apiKey(m, SearchProvider::brave), "brave-plain-secret");
    EXPECT_TRUE(defaults->contains("Vantiro.API.Brave"));
    // The store is still unreachable, so the new key is not saved and the old plain value remains
    // the one in use.
    m.setAPIKey(QStringLiteral("brave-new-secret"), SearchProvider::brave);
    EXPECT_EQ(defaults->string("Vantiro.API.Brave"), "brave-plain-secret") << "nothing is dropped on a failed write";
    // Both Brave values contain this word, so one search of the log covers the old key and the new
    // one.
    EXPECT_FALSE(console.text().contains("secret"));
}

TEST(ToolExecution, JsonFormRoundTripsAndRejectsWhatItMust) {
    ToolExecution run;
    run.id = "run-1";
    run.name = "note";
    run.arguments = JsonValue::parse(R"({"title": "T", "n": 2})");
    run.triggeringMessageId = "MSG-1";
    run.status = ToolExecution::ToolStatus::completed;
    // 12.5 has an exact binary form, so the time can be compared for equality after the round
    // trip.
    run.timestamp = ChatMessage::fromReferenceSeconds(12.5);

    const JsonValue json = run.toJson();
    QStringList keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.append(qstr(it.key()));
    EXPECT_EQ(keys, (QStringList{"id", "name", "triggeringMessageId", "status", "result", "timestamp", "arguments"}));
    // A missing result is written as null and not left out. The reader depends on this, since it
    // rejects an object without the member.
    EXPECT_TRUE(json["result"].is_null());
    EXPECT_EQ(json["status"], "completed");
    EXPECT_EQ(json["timestamp"], 12.5);
    // The arguments travel as Base64 of compact JSON text, so the expected bytes contain no blanks
    // and keep title before n.
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(json["arguments"].get<std::string>())),
              QByteArray(R"({"title":"T","n":2})"));

    const ToolExecution back = ToolExecution::fromJson(json);
    EXPECT_EQ(back.arguments, run.arguments);
    EXPECT_EQ(back.status, ToolExecution::ToolStatus::completed);
    EXPECT_FALSE(back.result);
    EXPECT_EQ(back.timestamp, run.timestamp);

    JsonValue listArguments = json;
    listArguments["arguments"] = QByteArray("[1,2]").toBase64().toStdString();
    // A list is valid JSON but not a set of named arguments, so it is read as an empty object
    // instead of being rejected.
    EXPECT_EQ(ToolExecution::fromJson(listArguments).arguments, JsonValue::object());

    JsonValue badStatus = json;
    badStatus["status"] = "done";
    EXPECT_THROW(ToolExecution::fromJson(badStatus), providers::DecodingError);
    JsonValue noResult = json;
    noResult.erase("result");
    EXPECT_THROW(ToolExecution::fromJson(noResult), providers::DecodingError);
    JsonValue notJson = json;
    notJson["arguments"] = QByteArray("{nope").toBase64().toStdString();
    // Arguments that are not JSON at all do throw, and with a different type than a bad status or
    // a missing result.
    EXPECT_THROW(ToolExecution::fromJson(notJson), JSONError);
}
