#include "providers/APIKeyFormat.h"

#include <gtest/gtest.h>

using APIKeyFormat::isWellFormedAPIKey;
using APIKeyFormat::malformedKeyMessage;

namespace {

QString padded(const QString& prefix, int length) {
    return prefix + QString(length - prefix.size(), QChar('x'));
}

struct FormCase {
    QString key;
    QString provider;
    bool wellFormed;
};

} // namespace

TEST(APIKeyFormat, PrefixAndLengthPerProvider) {
    const FormCase cases[] = {
        {padded("sk-", 19), "openai", false},
        {padded("sk-", 20), "openai", true},
        {padded("sk-proj-", 20), "openai", true},
        {padded("SK-", 20), "openai", false},
        {padded("sk-ant-", 39), "anthropic", false},
        {padded("sk-ant-", 40), "anthropic", true},
        {padded("sk-", 40), "anthropic", false},
        {padded("AIza", 34), "gemini", false},
        {padded("AIza", 35), "gemini", true},
        {padded("aiza", 35), "gemini", false},
        // The Anthropic prefix begins with the OpenAI one.
        {padded("sk-ant-", 20), "openai", true},
        {padded("sk-", 20), "OpenAI", false},
        {padded("sk-", 20), "elevenlabs", false},
        // Blanks around the key do not count; blanks inside do.
        {"  \n" + padded("sk-", 20) + "\t\r\n ", "openai", true},
        {"  " + padded("sk-", 19) + "   ", "openai", false},
        {QString(QChar(0x2028)) + padded("AIza", 35) + QChar(0x00A0), "gemini", true},
        // Characters are user-perceived: an e with a combining accent counts once.
        {padded("sk-", 18) + QStringLiteral("e\u0301"), "openai", false},
        {padded("sk-", 19) + QStringLiteral("e\u0301"), "openai", true},
    };
    for (const FormCase& c : cases)
        EXPECT_EQ(isWellFormedAPIKey(c.key, c.provider), c.wellFormed)
            << c.key.toStdString() << " / " << c.provider.toStdString();
}

TEST(APIKeyFormat, BlankKeysFailEverywhereWithOneMessage) {
    for (const QString& key : {QString(), QStringLiteral("   "), QStringLiteral(" \n\t\r\n")}) {
        for (const char* provider : {"openai", "anthropic", "gemini", "other"}) {
            EXPECT_FALSE(isWellFormedAPIKey(key, QString::fromLatin1(provider)));
            EXPECT_EQ(malformedKeyMessage(key, QString::fromLatin1(provider)), "Please enter an API key");
        }
    }
}

TEST(APIKeyFormat, MessagesNameThePrefixes) {
    EXPECT_EQ(malformedKeyMessage("abc", "openai"), "Invalid format. OpenAI keys start with 'sk-' or 'sk-proj-'");
    EXPECT_EQ(malformedKeyMessage("abc", "anthropic"), "Invalid format. Anthropic keys start with 'sk-ant-'");
    EXPECT_EQ(malformedKeyMessage("abc", "gemini"), "Invalid format. Gemini keys start with 'AIza'");
    EXPECT_EQ(malformedKeyMessage("abc", "OpenAI"), "Invalid API key format");
}
