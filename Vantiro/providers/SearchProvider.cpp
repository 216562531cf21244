/*
 * Gives each search service its raw value, its display texts and its key requirement, and turns
 * raw values back into cases. Reading text or JSON goes through fromRawValue, which compares
 * against rawValue for each entry of allCases, so writing and reading cannot drift apart.
 */
#include "providers/SearchProvider.h"

#include "providers/ToolsConfigManager.h"

std::optional<SearchProvider> SearchProvider::fromRawValue(const QString& rawValue) {
    for (SearchProvider p : allCases()) {
        if (p.rawValue() == rawValue)
            return p;
    }
    return std::nullopt;
}

// A new case must be listed here too, or fromRawValue will not recognise its raw value.
QList<SearchProvider> SearchProvider::allCases() {
    return {tavily, brave, google, fallback};
}

// SearchManager stores these strings: if one is changed, a choice saved under the old text is no
// longer recognised and tavily is used.
QString SearchProvider::rawValue() const {
    switch (m_case) {
    case tavily:
        return QStringLiteral("tavily");
    case brave:
        return QStringLiteral("brave");
    case google:
        return QStringLiteral("google");
    // Leaves the switch for the return at the end, so the function yields a text on every path.
    case fallback:
        break;
    }
    return QStringLiteral("fallback");
}

QString SearchProvider::displayName() const {
    switch (m_case) {
    case tavily:
        return QStringLiteral("Tavily AI Search");
    case brave:
        return QStringLiteral("Brave Search");
    case google:
        return QStringLiteral("Google Search");
    case fallback:
        break;
    }
    return QStringLiteral("Fallback Search");
}

QString SearchProvider::summary() const {
    switch (m_case) {
    case tavily:
        return QStringLiteral("AI-optimized search for accurate, contextual results");
    case brave:
        return QStringLiteral("Privacy-focused independent search");
    case google:
        return QStringLiteral("Comprehensive web search with real-time data");
    case fallback:
        break;
    }
    return QStringLiteral("Basic search functionality");
}

bool SearchProvider::requiresAPIKey() const {
    return m_case != fallback;
}

// Two kinds of failure: the number 5 is a type mismatch, while the string "Tavily" is corrupted
// data because the letter case differs.
SearchProvider SearchProvider::fromJson(const JsonValue& json) {
    if (!json.is_string())
        throw providers::DecodingError::typeMismatch({}, QStringLiteral("a string"));
    if (auto p = fromRawValue(qstr(json)))
        return *p;
    throw providers::DecodingError(providers::DecodingError::Kind::dataCorrupted, {},
                                   QStringLiteral("Cannot initialize SearchProvider from invalid String value ") +
                                       qstr(json));
}
