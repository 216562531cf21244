#pragma once

#include "common/Json.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

class ToolsConfigManager;

// The web-search back ends. Used like an enumeration (`SearchProvider::tavily`, `switch`), with
// the texts and the key filter that belong to each case.
class SearchProvider {
public:
    enum Case { tavily, brave, google, fallback };

    constexpr SearchProvider(Case c) : m_case(c) {}
    constexpr operator Case() const { return m_case; }

    // Exact match of the raw value, letter case included.
    static std::optional<SearchProvider> fromRawValue(const QString& rawValue);
    static QList<SearchProvider> allCases();

    QString rawValue() const;
    // The case name as log lines write it (equal to the raw value).
    QString caseName() const { return rawValue(); }
    QString displayName() const;
    QString summary() const;
    bool requiresAPIKey() const;

    // JSON form: the raw value as one string. fromJson throws providers::DecodingError for any other value.
    JsonValue toJson() const { return JsonValue(utf8(rawValue())); }
    static SearchProvider fromJson(const JsonValue& json);

private:
    Case m_case;
};

inline size_t qHash(SearchProvider provider, size_t seed = 0) {
    return qHash(provider.rawValue(), seed);
}
