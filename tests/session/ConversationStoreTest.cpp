#include "RunTask.h"

#include "session/LocalConversationManager.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

QStringList textsOf(const QList<ChatMessage>& messages) {
    QStringList texts;
    for (const ChatMessage& m : messages)
        texts.append(m.text);
    return texts;
}

ChatMessage entry(const QString& role, const QString& text) {
    return ChatMessage{text, text, std::nullopt, role, QDateTime::currentDateTimeUtc()};
}

} // namespace

TEST(ConversationStore, NormalizedSourceDropsOnlyQueryAndFragment) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://example.com/page?a=1&b=2", "https://example.com/page"},
        {"https://example.com/page#section", "https://example.com/page"},
        {"https://example.com/page/?q#f", "https://example.com/page/"},
        {"HTTPS://Example.COM/Page", "HTTPS://Example.COM/Page"},
        {"/home/ann/notes.pdf", "/home/ann/notes.pdf"},
        {"Quarterly report final", "Quarterly report final"},
        {"file:///home/ann/My%20Doc.docx", "file:///home/ann/My%20Doc.docx"},
    };
    for (const auto& [source, key] : cases)
        EXPECT_EQ(LocalConversationManager::normalizedSource(source), key) << source;
}

TEST(ConversationStore, EntriesGetTheirShapeAnIdAndATime) {
    LocalConversationManager store;
    EXPECT_EQ(store.currentSource(), "default");
    runTask(store.addUserMessage("question", QStringLiteral("data:image/png;base64,AA")));
    runTask(store.addAssistantMessage("", std::nullopt, Tool{"c1", "speak", {}}));
    runTask(store.addToolResult("said", "c1", "speak"));

    const QList<ChatMessage> history = runTask(store.messages());
    ASSERT_EQ(history.size(), 3);
    const QRegularExpression uuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    for (const ChatMessage& m : history) {
        EXPECT_TRUE(uuid.match(m.id).hasMatch()) << m.id.toStdString();
        EXPECT_TRUE(m.timestamp.isValid());
    }
    EXPECT_NE(history[0].id, history[1].id);
    EXPECT_EQ(history[0].role, "user");
    EXPECT_EQ(history[0].image, "data:image/png;base64,AA");
    EXPECT_EQ(history[1].role, "assistant");
    ASSERT_TRUE(history[1].tool);
    EXPECT_EQ(history[1].tool->id, "c1");
    EXPECT_EQ(history[2].role, "user");
    EXPECT_EQ(history[2].toolResultId, "c1");
    EXPECT_EQ(history[2].toolResultName, "speak");
    EXPECT_FALSE(history[2].image);
}

TEST(ConversationStore, SourcesKeepSeparateHistories) {
    LocalConversationManager store;
    runTask(store.setCurrentSource(LocalConversationManager::normalizedSource("https://a.example/x?q=1")));
    runTask(store.addUserMessage("a1", std::nullopt));
    runTask(store.setCurrentSource(LocalConversationManager::normalizedSource("https://a.example/x#frag")));
    runTask(store.addUserMessage("a2", std::nullopt));
    EXPECT_EQ(textsOf(runTask(store.messages())), (QStringList{"a1", "a2"}));

    runTask(store.setCurrentSource("never-used"));
    EXPECT_TRUE(runTask(store.messages()).isEmpty());
    EXPECT_FALSE(store.conversationsBySource().contains("never-used"));

    runTask(store.setCurrentSource("B"));
    runTask(store.addUserMessage("b1", std::nullopt));
    runTask(store.setCurrentSource("https://a.example/x"));
    runTask(store.clearCurrentConversation());
    EXPECT_TRUE(runTask(store.messages()).isEmpty());
    EXPECT_TRUE(store.conversationsBySource().contains("https://a.example/x"));
    runTask(store.setCurrentSource("B"));
    EXPECT_EQ(textsOf(runTask(store.messages())), (QStringList{"b1"}));
}

TEST(ConversationStore, TrimKeepsTheNewestTwentyAndSystemEntriesFirst) {
    LocalConversationManager store;
    for (int i = 1; i <= 25; ++i)
        runTask(store.addUserMessage(QString::number(i), std::nullopt));
    QStringList expected;
    for (int i = 6; i <= 25; ++i)
        expected.append(QString::number(i));
    EXPECT_EQ(textsOf(runTask(store.messages())), expected);

    QList<ChatMessage> mixed;
    for (int i = 1; i <= 25; ++i) {
        mixed.append(entry("user", QString::number(i)));
        if (i == 3 || i == 20)
            mixed.append(entry("system", QStringLiteral("s%1").arg(i)));
    }
    store.setConversationForTesting("default", mixed);
    runTask(store.trimHistory());
    expected = QStringList{"s3", "s20"};
    for (int i = 8; i <= 25; ++i)
        expected.append(QString::number(i));
    EXPECT_EQ(textsOf(runTask(store.messages())), expected);

    QList<ChatMessage> systems;
    for (int i = 0; i < 22; ++i)
        systems.append(entry("system", QStringLiteral("s%1").arg(i)));
    systems.append(entry("user", "u"));
    store.setConversationForTesting("default", systems);
    runTask(store.trimHistory());
    const QList<ChatMessage> trimmed = runTask(store.messages());
    EXPECT_EQ(trimmed.size(), 22);
    EXPECT_TRUE(std::all_of(trimmed.begin(), trimmed.end(), [](const ChatMessage& m) { return m.role == "system"; }));
}

TEST(ConversationStore, TrimNeverLeavesAnAnswerOrAToolResultWithoutItsRequest) {
    LocalConversationManager store;
    // Seven tool turns of three entries each: the 21st entry pushes out the first request, which
    // would leave its answer and tool result at the head.
    for (int turn = 1; turn <= 7; ++turn) {
        const QString id = QStringLiteral("call%1").arg(turn);
        runTask(store.addUserMessage(QStringLiteral("ask%1").arg(turn), std::nullopt));
        runTask(store.addAssistantMessage("", std::nullopt, Tool{id, "speak", {}}));
        runTask(store.addToolResult(QStringLiteral("res%1").arg(turn), id, "speak"));
    }
    const QList<ChatMessage> history = runTask(store.messages());
    ASSERT_FALSE(history.isEmpty());
    EXPECT_EQ(history.first().text, "ask2");
    EXPECT_FALSE(history.first().toolResultId);
    EXPECT_EQ(history.size(), 18);
    EXPECT_EQ(history.last().text, "res7");
}
