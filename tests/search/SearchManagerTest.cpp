/*
 * Checks the rules by which the search manager picks a provider, switches search on and off and
 * keeps its query history. The tests store keys through the fixture, act on a manager built over
 * the same defaults and keys, and compare the saved settings and the captured console lines. Calls
 * that depend on stored keys go through the WaitingKeyring helpers, while the current provider and
 * the history are read directly. Because settings live in defaults, a second manager over the same
 * objects sees what the first one saved.
 */
#include "providers/SearchManager.h"
#include "ConsoleCapture.h"
#include "SearchKeysFixture.h"
#include "WaitingKeyring.h"

#include <gtest/gtest.h>

using testsupport::ConsoleCapture;

// The search manager over the real key store (Secret Service of the test session).
class SearchManagerTest : public testsupport::SearchKeysFixture {
protected:
    // Each call builds a new manager over the same settings and keys, which acts like a restart of
    // the program.
    SearchManager make() { return SearchManager(*defaults, *keys); }
};

TEST_F(SearchManagerTest, ProviderCanBeSelectedOnlyWithAStoredKey) {
    keys->setAPIKey(QStringLiteral("tvly-1"), SearchProvider::tavily);
    SearchManager manager(*defaults, *keys);
    ConsoleCapture console;

    // Brave has no key yet, so the request is refused: provider and setting stay as they were, and
    // the console gives the reason.
    testsupport::WaitingKeyring::setSearchProvider(manager, SearchProvider::brave);
    EXPECT_EQ(manager.currentSearchProvider(), SearchProvider::tavily);
    // Tavily is only the starting value at this point. The setting must still be absent, which
    // shows that a refused change writes nothing.
    EXPECT_FALSE(defaults->contains(SearchManager::providerKey));
    EXPECT_EQ(console.lines(), QStringList{"SearchManager: Cannot set provider brave - no API key configured"});

    testsupport::WaitingKeyring::setSearchProvider(manager, SearchProvider::tavily);
    EXPECT_EQ(defaults->string(SearchManager::providerKey), "tavily");

    keys->setAPIKey(QStringLiteral("brave-1"), SearchProvider::brave);
    keys->setAPIKey(QStringLiteral("google-1"), SearchProvider::google);
    testsupport::WaitingKeyring::setSearchProvider(manager, SearchProvider::google);
    EXPECT_EQ(manager.currentSearchProvider(), SearchProvider::google);
    EXPECT_EQ(SearchManager(*defaults, *keys).currentSearchProvider(), SearchProvider::google) << "kept across runs";

    // The refusal for Brave is still in the capture; without clearing it, the next comparison
    // would see that line as well.
    console.clear();
    // Fallback is refused although it requires no key. It is also missing from the available
    // providers below, while the full list still counts it as the fourth.
    testsupport::WaitingKeyring::setSearchProvider(manager, SearchProvider::fallback);
    EXPECT_EQ(manager.currentSearchProvider(), SearchProvider::google);
    EXPECT_EQ(console.lines(), QStringList{"SearchManager: Cannot set provider fallback - no API key configured"});
    EXPECT_EQ(testsupport::WaitingKeyring::availableProviders(manager),
              (QList<SearchProvider>{SearchProvider::tavily, SearchProvider::brave, SearchProvider::google}));
    EXPECT_EQ(manager.allProviders().size(), 4);
}

TEST_F(SearchManagerTest, StoredProviderThatIsNoneOfTheFourStartsWithTavily) {
    // Names are matched by exact spelling, so "Brave" with a capital is as unknown as a service
    // that does not exist or an empty text.
    for (const char* stored : {"Brave", "duckduckgo", ""}) {
        defaults->setValue(SearchManager::providerKey, stored);
        EXPECT_EQ(make().currentSearchProvider(), SearchProvider::tavily) << stored;
    }
    // No key is stored in this test. The constructor takes a known name as saved, whereas
    // setSearchProvider would refuse it.
    defaults->setValue(SearchManager::providerKey, "brave");
    EXPECT_EQ(make().currentSearchProvider(), SearchProvider::brave) << "no key test when reading it back";
    defaults->remove(SearchManager::providerKey);
    EXPECT_EQ(make().currentSearchProvider(), SearchProvider::tavily);
}

TEST_F(SearchManagerTest, SearchCanBeSwitchedOnOnlyWhileAServiceIsConfigured) {
    SearchManager manager = make();
    testsupport::WaitingKeyring::updateSearchEnabled(manager, true);
    EXPECT_EQ(defaults->value(SearchManager::enableSearchKey).toBool(), false);
    // An absent setting would also read as false above. This check shows that the refused request
    // actively stored false.
    EXPECT_TRUE(defaults->contains(SearchManager::enableSearchKey));
    EXPECT_FALSE(testsupport::WaitingKeyring::hasConfiguredProvider(manager));

    keys->setAPIKey(QStringLiteral("brave-1"), SearchProvider::brave);
    EXPECT_TRUE(testsupport::WaitingKeyring::hasConfiguredProvider(manager));
    // The earlier refusal has no lasting effect: the same request succeeds once a key is stored.
    testsupport::WaitingKeyring::updateSearchEnabled(manager, true);
    EXPECT_EQ(defaults->value(SearchManager::enableSearchKey).toBool(), true);
    testsupport::WaitingKeyring::updateSearchEnabled(manager, false);
    EXPECT_EQ(defaults->value(SearchManager::enableSearchKey).toBool(), false);
}

TEST_F(SearchManagerTest, ConfigurationWithoutSearchSwitchesSearchOffOnce) {
    keys->setAPIKey(QStringLiteral("brave-1"), SearchProvider::brave);
    SearchManager manager = make();
    testsupport::WaitingKeyring::updateSearchEnabled(manager, true);
    ConsoleCapture console;

    // Text in place of a boolean, an empty value and a true flag all leave search switched on. It
    // takes a boolean false to switch it off.
    Q_EMIT keys->toolsConfigurationDidChange(QVariantMap{{"hasSearch", "no"}});
    Q_EMIT keys->toolsConfigurationDidChange(QVariant());
    Q_EMIT keys->toolsConfigurationDidChange(QVariantMap{{"hasSearch", true}});
    EXPECT_TRUE(defaults->boolean(SearchManager::enableSearchKey));
    EXPECT_TRUE(console.lines().isEmpty());

    // The signal is sent twice but one console line is expected: the second finds search already
    // off and reports nothing.
    Q_EMIT keys->toolsConfigurationDidChange(QVariantMap{{"hasSearch", false}});
    Q_EMIT keys->toolsConfigurationDidChange(QVariantMap{{"hasSearch", false}});
    // The default of true would show through if the setting were merely absent, so false here
    // means that it was written.
    EXPECT_FALSE(defaults->boolean(SearchManager::enableSearchKey, true));
    EXPECT_EQ(console.lines(), QStringList{"SearchManager: Disabled search due to no available providers"});
}

TEST_F(SearchManagerTest, HistoryKeepsTheLastTenAndStatsShowTheFirstFive) {
    SearchManager manager = make();
    QStringList twelve;
    for (int i = 1; i <= 12; ++i)
        twelve.append(QStringLiteral("query %1").arg(i));
    // Twelve entries go in and ten stay. mid(2) skips query 1 and query 2, so the list is cut at
    // its front.
    manager.setSearchHistory(twelve);
    EXPECT_EQ(manager.searchHistory(), twelve.mid(2));

    const SearchStats stats = testsupport::WaitingKeyring::searchStats(manager);
    EXPECT_EQ(stats.totalSearches, 10);
    // mid(2, 5) is query 3 to query 7: the first five of the ten kept entries, not the last five.
    EXPECT_EQ(stats.recentSearches, twelve.mid(2, 5));
    EXPECT_EQ(stats.summary(), "Search Provider: Tavily AI Search\nStatus: Disabled\nTotal Searches: 10\n"
                               "Recent Queries: query 3, query 4, query 5, query 6, query 7");

    // Setting the history replaces the old entries and does not append to them.
    manager.setSearchHistory({"only one"});
    EXPECT_EQ(manager.searchHistory(), QStringList{"only one"});
    manager.clearSearchHistory();
    EXPECT_TRUE(manager.searchHistory().isEmpty());
}

TEST_F(SearchManagerTest, SummaryOfAnEmptyStore) {
    // The whole text is compared, which also fixes the order of the lines, the word None for an
    // empty history, and the absence of a final line break.
    EXPECT_EQ(testsupport::WaitingKeyring::searchStats(make()).summary(),
              "Search Provider: Tavily AI Search\nStatus: Disabled\nTotal Searches: 0\nRecent Queries: None");
}

TEST_F(SearchManagerTest, ResetToDefaults) {
    {
        // First round, without any key. The reset asks for Tavily under the same key rule as any
        // other change, so Google stays selected, but search is still switched off and the history
        // emptied.
        defaults->setValue(SearchManager::providerKey, "google");
        SearchManager manager = make();
        manager.setSearchHistory({"a", "b"});
        ConsoleCapture console;
        testsupport::WaitingKeyring::resetToDefaults(manager);
        EXPECT_EQ(manager.currentSearchProvider(), SearchProvider::google) << "tavily has no key: refused";
        EXPECT_EQ(console.lines(), QStringList{"SearchManager: Cannot set provider tavily - no API key configured"});
        EXPECT_FALSE(defaults->boolean(SearchManager::enableSearchKey, true));
        EXPECT_TRUE(manager.searchHistory().isEmpty());
    }
    {
        // Second round, with keys. Now the change to Tavily is accepted, and the reset leaves
        // search on because a service is configured.
        keys->setAPIKey(QStringLiteral("tvly-1"), SearchProvider::tavily);
        keys->setAPIKey(QStringLiteral("brave-1"), SearchProvider::brave);
        SearchManager manager = make();
        testsupport::WaitingKeyring::setSearchProvider(manager, SearchProvider::brave);
        testsupport::WaitingKeyring::resetToDefaults(manager);
        EXPECT_EQ(manager.currentSearchProvider(), SearchProvider::tavily);
        EXPECT_EQ(defaults->string(SearchManager::providerKey), "tavily");
        EXPECT_TRUE(defaults->boolean(SearchManager::enableSearchKey));
        EXPECT_TRUE(testsupport::WaitingKeyring::searchStats(manager).isEnabled);
    }
}

TEST(SearchProvider, CasesTextsAndTheKeyFilter) {
    // The order counts here; the list of available providers follows it too.
    EXPECT_EQ(SearchProvider::allCases(), (QList<SearchProvider>{SearchProvider::tavily, SearchProvider::brave,
                                                                 SearchProvider::google, SearchProvider::fallback}));
    EXPECT_EQ(SearchProvider::fromRawValue("brave"), SearchProvider::brave);
    // Unknown text gives no value here, while fromJson throws a DecodingError for it, so the two
    // need different handling.
    EXPECT_FALSE(SearchProvider::fromRawValue("Brave"));
    EXPECT_EQ(SearchProvider(SearchProvider::google).displayName(), "Google Search");
    EXPECT_EQ(SearchProvider(SearchProvider::fallback).displayName(), "Fallback Search");
    EXPECT_FALSE(SearchProvider(SearchProvider::fallback).requiresAPIKey());
    EXPECT_EQ(SearchProvider::fromJson(JsonValue("tavily")), SearchProvider::tavily);
    EXPECT_THROW(SearchProvider::fromJson(JsonValue("bing")), providers::DecodingError);
}

TEST_F(SearchManagerTest, WithStoredKeysKeepsTheGivenOrder) {
    keys->setAPIKey(QStringLiteral("tvly-1"), SearchProvider::tavily);
    keys->setAPIKey(QStringLiteral("google-1"), SearchProvider::google);
    // The result is the given list with entries filtered out: Google stays ahead of Tavily and
    // keeps its duplicate, Brave drops out for want of a key, and so does fallback.
    EXPECT_EQ(testsupport::WaitingKeyring::withStoredKeys(
                  QList<SearchProvider>{SearchProvider::google, SearchProvider::tavily, SearchProvider::fallback,
                                        SearchProvider::brave, SearchProvider::google},
                  *keys),
              (QList<SearchProvider>{SearchProvider::google, SearchProvider::tavily, SearchProvider::google}));
    // An empty list stays empty even though keys are stored; it does not stand for all providers.
    EXPECT_TRUE(testsupport::WaitingKeyring::withStoredKeys(QList<SearchProvider>{}, *keys).isEmpty());
}
