#pragma once

#include "providers/SearchProvider.h"

#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class SearchSettingsViewModel;

// "Search Provider": the web-search service, its key (stored at every keystroke) and a check of
// the key's form. The check sends nothing to the service.
class SearchProviderSettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds validationWait{800};
    static constexpr std::chrono::milliseconds appearValidationDelay{100};

    explicit SearchProviderSettingsView(QWidget* parent = nullptr);
    // Over a model of the caller's (tests).
    explicit SearchProviderSettingsView(std::unique_ptr<SearchSettingsViewModel> model, QWidget* parent = nullptr);
    ~SearchProviderSettingsView() override;

    SearchSettingsViewModel& searchSettings() const { return *m_searchSettings; }
    bool isValidating() const { return m_isValidating; }
    std::optional<QString> validationError() const { return m_validationError; }
    QString lastValidatedKey() const { return m_lastValidatedKey; }
    bool isKeyValidated() const;
    // The status indicator's text: "Checking...", a validation message, "Valid API Key" or "".
    QString statusText() const;

    QComboBox* providerPicker() const { return m_picker; }
    QLineEdit* keyField() const { return m_keyField; }
    QPushButton* validateButton() const { return m_validate; }
    QPushButton* helpButton() const { return m_help; }
    QLabel* summaryLabel() const { return m_summary; }

    void applyProviderStatus(SearchProvider provider);
    void providerChanged(SearchProvider provider);
    void keyChanged();
    void validateKey();
    void openAPIKeyHelp();

    bool showingAPIKeyHelp = false;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void onAppear();
    void keysLoaded();
    void reload();
    void refresh();
    QString shownKey() const;

    std::unique_ptr<SearchSettingsViewModel> m_searchSettings;
    bool m_isValidating = false;
    std::optional<QString> m_validationError;
    QString m_lastValidatedKey;
    bool m_appeared = false;
    // Waiting for the keys' load: the manager's provider, the provider status, the first check.
    bool m_selectOnLoad = false;
    bool m_applyOnLoad = false;
    bool m_validateOnLoad = false;

    QLabel* m_statusIcon = nullptr;
    QLabel* m_statusText = nullptr;
    QProgressBar* m_spinner = nullptr;
    QComboBox* m_picker = nullptr;
    QLineEdit* m_keyField = nullptr;
    QPushButton* m_validate = nullptr;
    QPushButton* m_help = nullptr;
    QLabel* m_summary = nullptr;
};
