#pragma once

// The reads of keys that wait on the keyring (UserSettings, ToolsConfigManager, SearchManager). The
// program never makes them (they would hold the main thread on another program): it reads keys on
// the keyring's reader thread. The tests check with them what a write left in the store, and what
// the stored keys give. Templates, so that a suite includes only the classes it uses.
#include <utility>

namespace testsupport {

struct WaitingKeyring {
    template <typename S> static auto openAIAPIKey(S& s) { return s.openAIAPIKey(); }
    template <typename S> static auto anthropicAPIKey(S& s) { return s.anthropicAPIKey(); }
    template <typename S> static auto googleAPIKey(S& s) { return s.googleAPIKey(); }
    template <typename S> static auto elevenLabsAPIKey(S& s) { return s.elevenLabsAPIKey(); }
    template <typename S> static auto elevenLabsLastValidatedKey(S& s) { return s.elevenLabsLastValidatedKey(); }

    template <typename M> static auto toolDefinitions(M& m) { return m.toolDefinitions(); }
    template <typename M, typename P> static auto apiKey(M& m, P provider) { return m.apiKey(provider); }
    template <typename M> static auto preferredSearchProvider(M& m) { return m.preferredSearchProvider(); }
    template <typename M> static auto availableSearchProviders(M& m) { return m.availableSearchProviders(); }
    template <typename M> static auto hasSearchAPIKey(M& m) { return m.hasSearchAPIKey(); }
    template <typename M> static auto googleSearchEngineID(M& m) { return m.googleSearchEngineID(); }
    template <typename L, typename M> static auto withStoredKeys(const L& providers, M& m) {
        return m.withStoredKeys(providers);
    }

    template <typename M, typename P> static void setSearchProvider(M& m, P provider) { m.setSearchProvider(provider); }
    template <typename M> static auto hasConfiguredProvider(M& m) { return m.hasConfiguredProvider(); }
    template <typename M> static void updateSearchEnabled(M& m, bool enabled) { m.updateSearchEnabled(enabled); }
    template <typename M> static auto availableProviders(M& m) { return m.availableProviders(); }
    template <typename M> static void resetToDefaults(M& m) { m.resetToDefaults(); }
    template <typename M> static auto searchStats(M&& m) { return m.searchStats(); }
};

} // namespace testsupport
