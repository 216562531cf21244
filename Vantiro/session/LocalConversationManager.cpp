/*
 * Keeps a separate message list per source and adds to the one named by m_currentSource, so the
 * source must be set before messages are added or read. The add operations build a message and
 * hand it to append(), which stamps it, stores it and trims the list. No operation here suspends,
 * so each has done its work by the time its call returns.
 */
#include "session/LocalConversationManager.h"

#include "platform/Clock.h"

#include <QUrl>

namespace {
QString newId() {
    return UuidSource::shared().next().toString(QUuid::WithoutBraces).toUpper();
}

// Tool results also carry the role "user", so the role alone does not tell a real request from a
// result.
bool isRequest(const ChatMessage& message) {
    return message.role == QStringLiteral("user") && !message.toolResultId;
}
} // namespace

LocalConversationManager::LocalConversationManager(QObject* parent) : QObject(parent) {}

QString LocalConversationManager::normalizedSource(const QString& source) {
    if (!QUrl(source, QUrl::StrictMode).isValid())
        return source;
    // Cut the text itself rather than rebuilding it, so nothing else changes (case, encoding,
    // a trailing slash): the query and the fragment start at the first '?' or '#'.
    qsizetype end = source.size();
    // The smaller position wins, whichever marker it belongs to: "page#a?b" is cut at 4 and gives
    // "page".
    for (const QChar marker : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = source.indexOf(marker);
        if (at >= 0 && at < end)
            end = at;
    }
    return source.left(end);
}

QCoro::Task<void> LocalConversationManager::setCurrentSource(QString source) {
    // The text becomes the key as given; normalizedSource() is not applied here.
    m_currentSource = std::move(source);
    co_return;
}

QCoro::Task<void> LocalConversationManager::setCurrentProvider(QString provider) {
    m_currentProvider = std::move(provider);
    co_return;
}

void LocalConversationManager::append(ChatMessage message) {
    // Any id or time already in the message is overwritten.
    message.id = newId();
    message.timestamp = Clock::shared().now();
    m_conversationsBySource[m_currentSource].append(std::move(message));
    trim();
}

QCoro::Task<void> LocalConversationManager::addUserMessage(QString text, std::optional<QString> image) {
    ChatMessage message;
    message.text = std::move(text);
    message.image = std::move(image);
    message.role = QStringLiteral("user");
    append(std::move(message));
    co_return;
}

QCoro::Task<void> LocalConversationManager::addAssistantMessage(QString text, std::optional<QString> image,
                                                                std::optional<Tool> tool) {
    ChatMessage message;
    message.text = std::move(text);
    message.image = std::move(image);
    message.role = QStringLiteral("assistant");
    message.tool = std::move(tool);
    append(std::move(message));
    co_return;
}

QCoro::Task<void> LocalConversationManager::addToolResult(QString text, QString toolResultId, QString toolResultName) {
    ChatMessage message;
    message.text = std::move(text);
    message.role = QStringLiteral("user");
    message.toolResultId = std::move(toolResultId);
    message.toolResultName = std::move(toolResultName);
    append(std::move(message));
    co_return;
}

QCoro::Task<QList<ChatMessage>> LocalConversationManager::messages() {
    // value() returns an empty list for an unknown source without creating an entry.
    co_return m_conversationsBySource.value(m_currentSource);
}

QCoro::Task<void> LocalConversationManager::clearCurrentConversation() {
    // The entry stays in the map with an empty list, and other sources are untouched.
    m_conversationsBySource[m_currentSource] = {};
    co_return;
}

QCoro::Task<void> LocalConversationManager::trimHistory() {
    trim();
    co_return;
}

// Does nothing up to the limit. Beyond it, system messages are all kept and moved to the front,
// and the oldest of the others go first.
void LocalConversationManager::trim() {
    const auto found = m_conversationsBySource.find(m_currentSource);
    if (found == m_conversationsBySource.end() || found->size() <= m_maxMessages)
        return;
    QList<ChatMessage> system;
    QList<ChatMessage> others;
    for (ChatMessage& message : *found)
        (message.role == QStringLiteral("system") ? system : others).append(std::move(message));
    // With a limit of 20, 2 system messages and 19 others, keep is 18 and the oldest other is
    // dropped; if an answer then comes first, it goes too. The lower bound of 0 matters when
    // system messages alone exceed the limit.
    const qsizetype keep = std::max<qsizetype>(0, m_maxMessages - system.size());
    others = others.mid(std::max<qsizetype>(0, others.size() - keep));
    // A history must not open with an answer or a tool result whose request was cut away: every
    // provider refuses it, and each later turn on this source would fail.
    while (!others.isEmpty() && !isRequest(others.first()))
        others.removeFirst();
    *found = system + others;
}
