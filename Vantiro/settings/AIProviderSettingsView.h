#pragma once

#include "providers/AIModels.h"

#include <QList>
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
class QToolButton;
class UserSettings;
class VantiroService;

namespace ProviderPaneWidgets {
class StatusIndicator;
}

// "AI Provider": the language-model provider, its API key (checked by fetching the provider's model
// list) and its model. Everything is written at the moment it changes; keys go to the keychain only.
// Built afresh each time it is shown; it owns its model service.
class AIProviderSettingsView : public QWidget {
    Q_OBJECT
public:
    struct Provider {
        QString value;
        QString label;
        QString placeholder;
    };
    static const QList<Provider>& providers(); // "openai", "anthropic", "gemini", in picker order
    static constexpr int appearanceCheckDelayMs = 100;

    // Takes ownership of the model service; none: one over the providers' real hosts.
    AIProviderSettingsView(UserSettings& userSettings, VantiroService& service, AIModelService* modelService = nullptr,
                           QWidget* parent = nullptr);
    ~AIProviderSettingsView() override;

    // The key check and the refresh (each awaited by the button's task).
    QCoro::Task<void> validateAPIKey();
    QCoro::Task<void> refreshModels();
    void openAPIKeyHelp();
    void ensureModelSelected(const QString& provider);

    // Derived values, read afresh each time (the key from the pane's copy of the keychain).
    QString storedAPIKey(const QString& provider);
    QString selectedModel(const QString& provider) const;
    void setSelectedModel(const QString& model, const QString& provider);
    bool isKeyValid();
    bool hasWellFormedKey(const QString& provider);
    QString keyFormatError(const QString& provider);
    static QString placeholder(const QString& provider);
    // The short text of a failed check, from the model service's failure text.
    static QString validationErrorFor(const QString& errorMessage);

    bool isValidating() const { return m_isValidating; }
    std::optional<QString> validationError() const { return m_validationError; }
    QString lastValidatedKey() const { return m_lastValidatedKey; }
    AIModelService& modelService() const { return *m_modelService; }
    // The providers' keys as the pane holds them (read and written on the keyring's thread).
    KeychainKeys& keys() const { return *m_keys; }

    // The controls, for keyboard and accessibility checks.
    QComboBox* providerPicker() const { return m_providerPicker; }
    QLineEdit* keyField() const { return m_keyField; }
    QPushButton* validateButton() const { return m_validate; }
    QPushButton* helpLink() const { return m_help; }
    QComboBox* modelPicker() const { return m_modelPicker; }
    QToolButton* refreshButton() const { return m_refresh; }
    QLabel* modelErrorLine() const { return m_modelError; }
    ProviderPaneWidgets::StatusIndicator* statusIndicator() const { return m_status; }

Q_SIGNALS:
    // After every change of what the pane shows (tests wait on it).
    void refreshed();

private:
    void pickProvider(int index);
    void keyEdited(const QString& text);
    void pickModel(int index);
    void providerBoundSetup();
    void installModelsUpdatedCallback();
    void writeModel(const QString& provider, const QString& model);
    void clearConversation();
    void fillProviderField();
    void fillModelPicker();
    void refresh();

    UserSettings& m_userSettings;
    VantiroService& m_service;
    AIModelService* m_modelService;
    KeychainKeys* m_keys = nullptr;
    bool m_isValidating = false;
    std::optional<QString> m_validationError;
    QString m_lastValidatedKey;
    QString m_shownKey; // the stored key as last drawn, to notice a change
    bool m_shown = false;
    bool m_appearanceChecked = false;
    QList<AIModel> m_listedModels;

    ProviderPaneWidgets::StatusIndicator* m_status;
    QComboBox* m_providerPicker;
    QLineEdit* m_keyField;
    QPushButton* m_validate;
    QPushButton* m_help;
    QComboBox* m_modelPicker;
    QToolButton* m_refresh;
    QLabel* m_modelError;
};
