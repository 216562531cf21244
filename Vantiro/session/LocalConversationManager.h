#pragma once

#include "providers/ChatMessage.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The chat history sent to the model, one conversation per source (page, document or other
// origin of the context), kept in memory for the life of the process. Lives on the main thread;
// every operation finishes before another one starts.
class LocalConversationManager : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultMaxMessages = 20;
    static inline const QString defaultSource = QStringLiteral("default");

    explicit LocalConversationManager(QObject* parent = nullptr);

    // The key of a source: a URL without its query and fragment; any other text unchanged.
    static QString normalizedSource(const QString& source);

    QString currentSource() const { return m_currentSource; }
    QCoro::Task<void> setCurrentSource(QString source);
    QString currentProvider() const { return m_currentProvider; }
    QCoro::Task<void> setCurrentProvider(QString provider);
    int maxMessages() const { return m_maxMessages; }

    QCoro::Task<void> addUserMessage(QString text, std::optional<QString> image);
    QCoro::Task<void> addAssistantMessage(QString text, std::optional<QString> image, std::optional<Tool> tool);
    QCoro::Task<void> addToolResult(QString text, QString toolResultId, QString toolResultName);
    QCoro::Task<QList<ChatMessage>> messages();
    QCoro::Task<void> clearCurrentConversation();
    QCoro::Task<void> trimHistory();

    // What the store holds for every source touched so far (for inspection).
    QHash<QString, QList<ChatMessage>> conversationsBySource() const { return m_conversationsBySource; }
    // Tests put histories in place that the add operations cannot make (entries with role "system").
    void setConversationForTesting(const QString& source, QList<ChatMessage> messages) {
        m_conversationsBySource[source] = std::move(messages);
    }

private:
    void append(ChatMessage message);
    void trim();

    QHash<QString, QList<ChatMessage>> m_conversationsBySource;
    QString m_currentSource = defaultSource;
    int m_maxMessages = defaultMaxMessages;
    QString m_currentProvider;
};
