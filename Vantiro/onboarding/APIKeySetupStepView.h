#pragma once

#include "providers/APIKeyFormat.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class AIModelService;
class KeychainKeys;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class UserSettings;

// The onboarding's key step: the language-model provider and its API key, each stored the moment it
// changes. It checks the key (form first, then the provider's model list) when the navigation row asks.
class APIKeySetupStepView : public QWidget {
    Q_OBJECT
public:
    static inline const QString validationFailed = QStringLiteral("API key validation failed");
    static inline const QString note =
        QStringLiteral("An API key is required to use Vantiro. You can change this later in Settings.");
    static inline const QString helpLinkText = QStringLiteral("How to get your API key");

    // The model service is the step's own (it becomes its child); `helpAddress` is the apiKeyHelpURL setting.
    APIKeySetupStepView(UserSettings& settings, AIModelService* modelService, QString helpAddress,
                        QWidget* parent = nullptr);

    static bool isWellFormedAPIKey(const QString& key, const QString& provider) {
        return APIKeyFormat::isWellFormedAPIKey(key, provider);
    }
    static QString malformedKeyMessage(const QString& key, const QString& provider) {
        return APIKeyFormat::malformedKeyMessage(key, provider);
    }
    static QString placeholder(const QString& provider);

    // The page calls this when it is first shown: the stored provider comes in, and the keys once
    // the keyring's thread has read them (a key typed meanwhile is kept).
    void appear();
    void loadStoredValues();
    KeychainKeys& keys() const { return *m_keys; }

    QString selectedProvider() const { return m_selectedProvider; }
    void setSelectedProvider(const QString& provider);
    QString currentKey() const;
    // What typing into the key field does: stores the text for the selected provider.
    void setCurrentKey(const QString& key);
    bool hasWellFormedKey() const { return isWellFormedAPIKey(currentKey(), m_selectedProvider); }
    bool isValidating() const { return m_isValidating; }
    std::optional<QString> validationError() const { return m_validationError; }
    QCoro::Task<bool> validateKey();
    void openAPIKeyHelp();

    QComboBox* providerPicker() const { return m_picker; }
    QLineEdit* keyField() const { return m_keyField; }
    // The header's status text ("Validating...", the error, "Configured"; empty while the help link shows).
    QString statusText() const;
    QPushButton* statusHelpLink() const { return m_statusHelp; }
    QPushButton* helpLink() const { return m_help; }

private:
    QString* keyFieldFor(const QString& provider);
    void keyChanged();
    void setValidationError(std::optional<QString> error);
    void setValidating(bool validating);
    void refresh();
    static QCoro::Task<> answerValidationRequest(QPointer<APIKeySetupStepView> self);

    UserSettings& m_settings;
    AIModelService* m_modelService;
    KeychainKeys* m_keys = nullptr;
    QString m_helpAddress;
    QString m_selectedProvider = QStringLiteral("openai");
    QString m_openaiKey, m_anthropicKey, m_geminiKey;
    bool m_isValidating = false;
    std::optional<QString> m_validationError;

    QComboBox* m_picker;
    QLineEdit* m_keyField;
    QWidget* m_spinner;
    QLabel* m_statusIcon;
    QLabel* m_statusText;
    QPushButton* m_statusHelp;
    QPushButton* m_help;
};
