#pragma once

#include "providers/AIModels.h"

#include "platform/HttpClient.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>

// A failed model-list fetch that is not a transport error: its description goes to the console line.
class ModelListError : public std::runtime_error {
public:
    enum class Kind { unsupportedURL, badURL, badServerResponse, cannotDecode };
    explicit ModelListError(Kind kind);
    Kind kind() const { return m_kind; }
    QString description() const;

private:
    Kind m_kind;
};

// Asks a provider which of the catalogue's models a key can use, and stores the answer in the catalogue.
// One per view that needs it; main thread only. Hosts are injectable so tests talk to 127.0.0.1.
class AIModelService : public QObject {
    Q_OBJECT
public:
    struct Hosts {
        QString openai = QStringLiteral("https://api.openai.com");
        QString anthropic = QStringLiteral("https://api.anthropic.com");
        QString gemini = QStringLiteral("https://generativelanguage.googleapis.com");
    };

    static constexpr std::chrono::seconds requestTimeout{60};
    static inline const QString failureMessage = QStringLiteral("Using default models (couldn't fetch latest list)");

    explicit AIModelService(QObject* parent = nullptr);
    AIModelService(Hosts hosts, HttpClient& client, QObject* parent = nullptr);

    bool isLoading() const { return m_isLoading; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    void setErrorMessage(std::optional<QString> message);

    std::function<void(const QString& provider)> onModelsUpdated;

    // Never throws; an empty key changes nothing.
    QCoro::Task<void> loadModels(QString provider, QString apiKey);

    virtual QCoro::Task<QList<AIModel>> fetchOpenAIModels(QString apiKey);
    virtual QCoro::Task<QList<AIModel>> fetchAnthropicModels(QString apiKey);
    virtual QCoro::Task<QList<AIModel>> fetchGeminiModels(QString apiKey);

    // The ranking steps, exposed for the tables of the tests.
    static int openAIScore(const QString& id);
    static int anthropicScore(const QString& id);
    static int geminiScore(const QString& id);

Q_SIGNALS:
    void isLoadingChanged(bool loading);
    void errorMessageChanged();

private:
    QCoro::Task<QByteArray> fetch(QString address, HttpHeaders headers);
    void setLoading(bool loading);

    Hosts m_hosts;
    HttpClient& m_client;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
};
