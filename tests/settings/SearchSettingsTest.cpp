#include "ConsoleCapture.h"
#include "LoopbackServer.h"
#include "RunTask.h"
#include "SearchKeysFixture.h"
#include "TempEnvironment.h"
#include "TestKeyring.h"
#include "TestPaths.h"
#include "WaitingKeyring.h"
#include "settings/SearchProviderSettingsView.h"
#include "settings/SearchSettingsViewModel.h"

#include "common/ApplicationSupportManager.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/HttpClient.h"
#include "platform/SecretStore.h"
#include "providers/SearchManager.h"
#include "providers/ToolsConfigManager.h"

#include <Corrial/APIService.h>
#include <Corrial/CompleteRouter.h>
#include <HttpClientSession.h>

#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using testsupport::ConsoleCapture;

namespace {
const QString service = QStringLiteral("kva.fsbjvxl.zdadasx");
const QString tavilyKey = QStringLiteral("tvly-abcdefghijkl");
const QString braveKey = QStringLiteral("BSA0123456789abcdefgh");
const QString googleKey = QStringLiteral("AIza") + QString(31, QLatin1Char('x'));
} // namespace

// The model and the pane over the real keyring of the test session and a private settings file.
class SearchSettingsTest : public testsupport::SearchKeysFixture {
protected:
    void SetUp() override {
        SearchKeysFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        search = std::make_unique<SearchManager>(*defaults, *keys);
    }
    std::unique_ptr<SearchSettingsViewModel> model() {
        return std::make_unique<SearchSettingsViewModel>(*keys, *search);
    }
    // A model whose first read of the keys has answered.
    std::unique_ptr<SearchSettingsViewModel> loadedModel() {
        auto m = model();
        EXPECT_TRUE(settled(*m));
        EXPECT_TRUE(m->isLoaded());
        return m;
    }
    // Reads and writes answered: the keyring holds what the model holds.
    static bool settled(const SearchSettingsViewModel& m) {
        return testsupport::waitUntil([&] { return !m.isReading() && !m.isWriting(); }, std::chrono::seconds(20));
    }
    bool enabledFlag() { return defaults->boolean(SearchManager::enableSearchKey, false); }

    std::unique_ptr<SearchManager> search;
};

TEST(SearchKeyFormat, LengthsAndPrefixes) {
    struct Case {
        SearchProvider provider;
        QString key;
        bool wellFormed;
    } cases[] = {
        {SearchProvider::tavily, "tvly-123456", true}, // exactly 11
        {SearchProvider::tavily, "  tvly-123456 \n", true},
        {SearchProvider::tavily, "tvly-12345", false},
        {SearchProvider::tavily, "tvlx-123456789", false},
        {SearchProvider::brave, QString(20, 'b'), true},
        {SearchProvider::brave, QString(19, 'b'), false},
        {SearchProvider::google, "AIza" + QString(31, 'g'), true}, // 35
        {SearchProvider::google, "AIza" + QString(30, 'g'), false},
        {SearchProvider::google, "AIzb" + QString(31, 'g'), false},
        {SearchProvider::fallback, "", false}, // empty is never well formed
        {SearchProvider::fallback, "x", true},
        {SearchProvider::tavily, "   ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SearchSettingsViewModel::isWellFormedKey(c.key, c.provider), c.wellFormed)
            << c.provider.caseName().toStdString() << " [" << c.key.toStdString() << "]";
}

TEST_F(SearchSettingsTest, TrimmedKeysGoToTheirKeyringAccounts) {
    auto m = loadedModel();
    m->updateAPIKey("  " + tavilyKey + " \n", SearchProvider::tavily);
    m->updateAPIKey("\t" + braveKey + " ", SearchProvider::brave);
    m->updateAPIKey(" " + googleKey, SearchProvider::google);
    EXPECT_EQ(m->tavilyAPIKey(), tavilyKey);
    ASSERT_TRUE(settled(*m));
    // Read back by another process, under the manager's accounts.
    EXPECT_EQ(testsupport::secretToolLookup(service, "api-key-tavily"), tavilyKey);
    EXPECT_EQ(testsupport::secretToolLookup(service, "api-key-brave"), braveKey);
    EXPECT_EQ(testsupport::secretToolLookup(service, "api-key-google-search"), googleKey);
    EXPECT_EQ(m->status(SearchProvider::brave), "Configured");
    m->updateAPIKey(QString(19, 'b'), SearchProvider::brave);
    EXPECT_EQ(m->status(SearchProvider::brave), "Invalid key format");
    m->updateAPIKey("", SearchProvider::brave);
    EXPECT_EQ(m->status(SearchProvider::brave), "Not configured");
    ASSERT_TRUE(settled(*m));
    EXPECT_EQ(testsupport::secretToolLookup(service, "api-key-brave"), "");
    EXPECT_EQ(m->helpTexts(), QStringList{"Brave Search offers privacy-focused search with good coverage"});
    // A model made afresh reads the same from the keyring.
    auto again = loadedModel();
    EXPECT_EQ(again->tavilyAPIKey(), tavilyKey);
    EXPECT_EQ(again->braveAPIKey(), "");
    EXPECT_EQ(again->status(SearchProvider::google), "Configured");
}

TEST_F(SearchSettingsTest, AnOldPlainKeyMovesIntoTheKeyring) {
    defaults->setValue("Vantiro.API.Brave", braveKey);
    auto m = loadedModel();
    EXPECT_EQ(m->braveAPIKey(), braveKey);
    EXPECT_FALSE(Defaults(root.filePath("defaults.conf")).contains("Vantiro.API.Brave"));
    EXPECT_EQ(testsupport::secretToolLookup(service, "api-key-brave"), braveKey);
    EXPECT_FALSE(QString::fromUtf8(testsupport::readFile(root.filePath("defaults.conf"))).contains(braveKey));
}

// A key typed while the first read is still out wins over the old plain copy: the copy is not
// moved into the keyring behind the typed key's write, and it is gone from the settings file.
TEST_F(SearchSettingsTest, AKeyTypedDuringTheFirstReadWinsOverAnOldPlainKey) {
    defaults->setValue("Vantiro.API.Brave", braveKey);
    const QString typed = QStringLiteral("BSA-typed-0123456789abcdef");
    auto m = model();
    ASSERT_TRUE(m->isReading());
    m->updateAPIKey(typed, SearchProvider::brave);
    ASSERT_TRUE(settled(*m));
    EXPECT_EQ(m->braveAPIKey(), typed);
    EXPECT_EQ(testsupport::secretToolLookup(service, "api-key-brave"), typed);
    EXPECT_FALSE(Defaults(root.filePath("defaults.conf")).contains("Vantiro.API.Brave"));
    EXPECT_EQ(loadedModel()->braveAPIKey(), typed);
}

TEST_F(SearchSettingsTest, EmptyingTheSelectedKeyMovesToTheNextKeyedProvider) {
    keys->setAPIKey(tavilyKey, SearchProvider::tavily);
    keys->setAPIKey(braveKey, SearchProvider::brave);
    keys->setAPIKey(googleKey, SearchProvider::google);
    testsupport::WaitingKeyring::setSearchProvider(*search, SearchProvider::tavily);
    auto m = loadedModel();
    m->updateAPIKey("", SearchProvider::tavily);
    EXPECT_EQ(m->selectedProvider(), SearchProvider::brave);
    EXPECT_EQ(search->currentSearchProvider(), SearchProvider::brave);

    m->updateAPIKey("", SearchProvider::google);
    m->updateAPIKey("", SearchProvider::brave); // the last one: the selection stays
    EXPECT_EQ(m->selectedProvider(), SearchProvider::brave);
    ASSERT_TRUE(settled(*m));
    for (const char* account : {"api-key-tavily", "api-key-brave", "api-key-google-search"})
        EXPECT_EQ(testsupport::secretToolLookup(service, account), "") << account;
}

TEST_F(SearchSettingsTest, SelectingAProviderWithoutAKeyIsRefused) {
    keys->setAPIKey(tavilyKey, SearchProvider::tavily);
    keys->setAPIKey(googleKey, SearchProvider::google);
    EXPECT_EQ(
        testsupport::WaitingKeyring::withStoredKeys(
            QList<SearchProvider>{SearchProvider::google, SearchProvider::tavily, SearchProvider::fallback}, *keys),
        (QList<SearchProvider>{SearchProvider::google, SearchProvider::tavily}));
    keys->setAPIKey(std::nullopt, SearchProvider::google);
    auto m = loadedModel();
    ConsoleCapture console;
    m->selectProvider(SearchProvider::google);
    EXPECT_EQ(m->selectedProvider(), SearchProvider::tavily);
    EXPECT_EQ(console.lines(), QStringList{"Cannot select provider google - no API key configured"});
}

// The flag follows availability changes only: the first key switches search on, the last one
// removed switches it off, and a load or a further key leaves what was set in between.
TEST_F(SearchSettingsTest, AutoEnableActsOnlyWhenAvailabilityChanges) {
    ConsoleCapture console;
    auto m = loadedModel();
    EXPECT_TRUE(console.lines().isEmpty());
    m->updateAPIKey(tavilyKey, SearchProvider::tavily);
    EXPECT_TRUE(enabledFlag());
    EXPECT_EQ(console.lines(),
              QStringList{"SearchSettingsViewModel: Auto-enabled search based on API key availability"});

    testsupport::WaitingKeyring::updateSearchEnabled(*search, false); // switched off in between
    console.clear();
    m->updateAPIKey(braveKey, SearchProvider::brave);
    m->loadSettings();
    ASSERT_TRUE(settled(*m));
    EXPECT_FALSE(enabledFlag());
    EXPECT_TRUE(console.lines().isEmpty());

    testsupport::WaitingKeyring::updateSearchEnabled(*search, true);
    m->updateAPIKey("", SearchProvider::tavily);
    EXPECT_TRUE(enabledFlag());
    m->updateAPIKey("", SearchProvider::brave);
    EXPECT_FALSE(enabledFlag());
    EXPECT_EQ(console.lines(),
              QStringList{"SearchSettingsViewModel: Auto-disabled search based on API key availability"});
}

TEST_F(SearchSettingsTest, PaneValidatesAStoredKeyShortlyAfterOpening) {
    keys->setAPIKey(tavilyKey, SearchProvider::tavily);
    testsupport::WaitingKeyring::setSearchProvider(*search, SearchProvider::tavily);
    SearchProviderSettingsView pane(model());
    QElapsedTimer clock;
    pane.show();
    clock.start();
    EXPECT_EQ(pane.statusText(), "");
    ASSERT_TRUE(settled(pane.searchSettings()));
    EXPECT_EQ(pane.keyField()->text(), tavilyKey);
    EXPECT_EQ(pane.keyField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(pane.keyField()->placeholderText(), "Enter your Tavily AI Search API key");
    QTRY_COMPARE_WITH_TIMEOUT(pane.statusText(), QString("Checking..."), 2000);
    const qint64 checkingFrom = clock.elapsed();
    EXPECT_FALSE(pane.validateButton()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(pane.statusText(), QString("Valid API Key"), 3000);
    const qint64 validFrom = clock.elapsed();
    EXPECT_GE(checkingFrom, 90);
    EXPECT_GE(validFrom - checkingFrom, 700);
    EXPECT_TRUE(pane.validateButton()->isEnabled());
    EXPECT_TRUE(enabledFlag());

    QTest::keyClick(pane.keyField(), Qt::Key_Z); // one more character: no longer validated
    EXPECT_EQ(pane.statusText(), "");
    ASSERT_TRUE(settled(pane.searchSettings()));
    EXPECT_EQ(testsupport::secretToolLookup(service, "api-key-tavily"), tavilyKey + "z");
}

TEST_F(SearchSettingsTest, PaneValidationMessagesAndTrimming) {
    SearchProviderSettingsView pane(model());
    pane.show();
    ASSERT_TRUE(settled(pane.searchSettings()));
    struct Case {
        int pickerIndex;
        QString typed;
        QString message;
    } cases[] = {
        {0, "", "No API key"},
        {1, QString(19, 'b'), "Key too short"},
        {2, "AIzb" + QString(40, 'g'), "Invalid format"},
        {0, "tvly-x", "Invalid format"},
    };
    for (const Case& c : cases) {
        pane.providerPicker()->setCurrentIndex(c.pickerIndex);
        pane.keyField()->clear();
        QTest::keyClicks(pane.keyField(), c.typed);
        pane.validateButton()->click();
        EXPECT_EQ(pane.statusText(), c.message) << c.typed.toStdString();
        EXPECT_FALSE(pane.isValidating());
    }
    // With no other key left, emptying Brave's keeps Brave selected.
    pane.searchSettings().clearAllKeys();
    pane.providerPicker()->setCurrentIndex(0);
    pane.providerPicker()->setCurrentIndex(1);
    pane.keyField()->clear();
    EXPECT_EQ(pane.searchSettings().selectedProvider(), SearchProvider::brave);
    QTest::keyClicks(pane.keyField(), " " + braveKey + " ");
    EXPECT_EQ(pane.keyField()->text(), braveKey);
    ASSERT_TRUE(settled(pane.searchSettings()));
    EXPECT_EQ(testsupport::secretToolLookup(service, "api-key-brave"), braveKey);
}

TEST_F(SearchSettingsTest, GoogleWithoutAKeyKeepsThePickerAndTheManagersProvider) {
    keys->setAPIKey(tavilyKey, SearchProvider::tavily);
    testsupport::WaitingKeyring::setSearchProvider(*search, SearchProvider::tavily);
    SearchProviderSettingsView pane(model());
    pane.show();
    ASSERT_TRUE(settled(pane.searchSettings()));
    ConsoleCapture console;
    pane.providerPicker()->setCurrentIndex(2);
    EXPECT_EQ(pane.providerPicker()->currentText(), "Google");
    EXPECT_EQ(pane.searchSettings().selectedProvider(), SearchProvider::google);
    EXPECT_EQ(search->currentSearchProvider(), SearchProvider::tavily);
    EXPECT_TRUE(console.lines().contains("Cannot select provider google - no API key configured"));
    EXPECT_FALSE(enabledFlag());
    EXPECT_EQ(pane.summaryLabel()->text(), "Comprehensive web search with real-time data");
}

TEST_F(SearchSettingsTest, NoKeyIsWrittenUnderHome) {
    SearchProviderSettingsView pane(model());
    pane.show();
    ASSERT_TRUE(settled(pane.searchSettings()));
    pane.providerPicker()->setCurrentIndex(0);
    QTest::keyClicks(pane.keyField(), tavilyKey);
    ASSERT_TRUE(settled(pane.searchSettings()));
    EXPECT_EQ(testsupport::secretToolLookup(service, "api-key-tavily"), tavilyKey);
    // Neither the settings file nor anything else under HOME or the test folder holds the key.
    for (const QString& dir : {QDir::homePath(), root.path()}) {
        QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.size() > 4 * 1024 * 1024 || !file.open(QIODevice::ReadOnly))
                continue;
            EXPECT_FALSE(file.readAll().contains(tavilyKey.toUtf8())) << file.fileName().toStdString();
        }
    }
}

// While the Secret Service does not answer, the pane opens, its event loop runs and it takes
// typing; once the service answers, the typed key is the one stored and shown, and a key stored
// before shows in a pane opened afterwards.
TEST_F(SearchSettingsTest, PaneOpensAndTakesTypingWhileTheKeyringDoesNotAnswer) {
    keys->setAPIKey(braveKey, SearchProvider::brave);
    const QString typed = tavilyKey + QStringLiteral("-typed-while-frozen");
    std::unique_ptr<SearchProviderSettingsView> pane;
    {
        testsupport::FrozenKeyring frozen;
        ASSERT_TRUE(frozen.frozen());
        pane = std::make_unique<SearchProviderSettingsView>(model()); // returns: nothing waited on the keyring
        pane->show();
        EXPECT_TRUE(pane->searchSettings().isReading()); // the read waits on the keyring thread, not here
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(5);
        EXPECT_TRUE(testsupport::waitUntil([&] { return ticks >= 5; }));
        EXPECT_EQ(pane->providerPicker()->currentText(), "Tavily");
        pane->keyField()->setFocus();
        QTest::keyClicks(pane->keyField(), typed);
        EXPECT_EQ(pane->keyField()->text(), typed);
        EXPECT_EQ(pane->searchSettings().status(SearchProvider::tavily), "Configured");
        EXPECT_TRUE(pane->searchSettings().isWriting()); // queued behind the reads
    }
    ASSERT_TRUE(settled(pane->searchSettings()));
    EXPECT_EQ(pane->keyField()->text(), typed);
    EXPECT_EQ(pane->searchSettings().tavilyAPIKey(), typed);
    EXPECT_EQ(testsupport::secretToolLookup(service, "api-key-tavily"), typed);
    EXPECT_EQ(testsupport::secretToolLookup(service, "api-key-brave"), braveKey);
    EXPECT_TRUE(enabledFlag());
    EXPECT_EQ(search->currentSearchProvider(), SearchProvider::tavily);
    pane.reset();

    SearchProviderSettingsView after(model());
    after.show();
    ASSERT_TRUE(settled(after.searchSettings()));
    EXPECT_EQ(after.keyField()->text(), typed);
    after.providerPicker()->setCurrentIndex(1);
    EXPECT_EQ(after.keyField()->text(), braveKey);
    EXPECT_EQ(after.searchSettings().status(SearchProvider::brave), "Configured");
}

namespace {
struct Echo {
    QString method;
    static Echo fromJSON(const Corrial::JSON::Value& value) { return {Corrial::JSON::string(value, "method")}; }
};
} // namespace

// A route given by its fields is sent as they say, headers in the map's order.
TEST(CompleteRouter, IsSentAsItsFieldsSay) {
    testsupport::LoopbackServer server;
    server.enqueue({200, R"({"method":"post"})"});
    const Corrial::APIService<Corrial::CompleteRouter> api(
        std::make_shared<Corrial::HttpClientSession>(HttpClient::shared()));
    const Corrial::CompleteRouter route(Corrial::Environment{server.baseUrl()}, "/search", Corrial::HTTPMethod::post,
                                        Corrial::Parameters{{"q", "otters"}},
                                        Corrial::CompleteRouter::HeaderMap{{"X-B", "2"}, {"X-A", "1"}});
    EXPECT_EQ(testsupport::runTask(api.request<Echo>(route)).method, "post");
    const auto sent = server.lastRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/search");
    EXPECT_EQ(sent.header("X-A"), "1");
    EXPECT_EQ(sent.header("X-B"), "2");
    EXPECT_EQ(nlohmann::json::parse(sent.body), nlohmann::json({{"q", "otters"}}));
    const Corrial::CompleteRouter bare(Corrial::Environment{}, "/", Corrial::HTTPMethod::get);
    EXPECT_FALSE(bare.parameters().has_value());
    EXPECT_FALSE(bare.headers().has_value());
}

TEST_F(SearchSettingsTest, TabOrderNamesAndScreenshots) {
    keys->setAPIKey(tavilyKey, SearchProvider::tavily);
    testsupport::WaitingKeyring::setSearchProvider(*search, SearchProvider::tavily);
    QWidget window;
    window.setFixedSize(480, 360);
    auto* pane = new SearchProviderSettingsView(model(), &window);
    pane->setGeometry(0, 0, 480, 360);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QDir().mkpath(testsupport::buildPath(VANTIRO_SCREENSHOT_DIR));
    const auto shot = [&](const char* name) {
        window.grab().save(testsupport::buildPath(VANTIRO_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(name)));
    };
    QTRY_COMPARE_WITH_TIMEOUT(pane->statusText(), QString("Checking..."), 2000);
    shot("search-checking");
    QTRY_COMPARE_WITH_TIMEOUT(pane->statusText(), QString("Valid API Key"), 3000);
    shot("search-valid");

    pane->providerPicker()->setFocus();
    QList<QWidget*> order{pane->providerPicker()};
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.append(QApplication::focusWidget());
    }
    EXPECT_EQ(order,
              (QList<QWidget*>{pane->providerPicker(), pane->keyField(), pane->validateButton(), pane->helpButton()}));
    for (QWidget* w : order)
        EXPECT_FALSE(w->accessibleName().isEmpty() && w->property("text").toString().isEmpty())
            << w->metaObject()->className();

    pane->providerPicker()->setCurrentIndex(1);
    QTest::keyClicks(pane->keyField(), "short");
    pane->validateButton()->click();
    EXPECT_EQ(pane->statusText(), "Key too short");
    shot("search-refused");
}
