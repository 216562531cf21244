#pragma once

#include <QString>

// The local test of a language-model API key's form (vendor prefix and minimum length), run before a key is
// sent anywhere. Pure functions: the onboarding key step and the AI Provider settings pane both use them.
namespace APIKeyFormat {

// True when the key, trimmed of white space at both ends, starts with one of the provider's published prefixes
// and is at least the provider's minimum length in user-perceived characters. Provider values are "openai",
// "anthropic" and "gemini", exactly; any other value fails.
bool isWellFormedAPIKey(const QString& key, const QString& provider);

// The onboarding's message for a key that failed the check.
QString malformedKeyMessage(const QString& key, const QString& provider);

} // namespace APIKeyFormat
