#pragma once

#include "speech/ElevenLabsVoiceManager.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class HttpClient;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class KeychainKeys;
class UserSettings;
class VantiroService;

namespace ProviderPaneWidgets {
class StatusIndicator;
}

// "Speech Provider": the system voice or ElevenLabs. For ElevenLabs it takes the key (kept in the
// keychain), checks it by fetching the voice list, offers the voices and plays a preview through
// the assistant's own speech output. Built afresh each time it is shown.
class SpeechProviderSettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int appearanceCheckDelayMs = 100;
    static constexpr int previewDelayMs = 100;
    static constexpr int restoreDelayMs = 500;
    static constexpr int minimumKeyLength = 20;

    // `baseURL` is the ElevenLabs API's version-1 base address; `http` none: the process client.
    SpeechProviderSettingsView(UserSettings& userSettings, VantiroService& service,
                               QString baseURL = QString::fromLatin1(ElevenLabsVoiceManager::defaultBaseURL),
                               HttpClient* http = nullptr, QWidget* parent = nullptr);

    QCoro::Task<void> validateKeyAndLoadVoices();
    static QString validationMessage(const QString& errorDescription);
    void resetValidation();
    void refreshVoices();
    QCoro::Task<void> reloadVoices(); // the refresh's own work
    void updateVoiceName(const QString& voiceId);
    void previewVoice();
    // The sentence the preview speaks for the stored voice.
    QString previewSentence() const;

    bool isKeyValidated();
    bool hasValidKeyLength();
    QString trimmedKey();

    const QList<ElevenLabsVoice>& availableVoices() const { return m_availableVoices; }
    bool isLoadingVoices() const { return m_isLoadingVoices; }
    std::optional<QString> voiceLoadError() const { return m_voiceLoadError; }
    bool isValidating() const { return m_isValidating; }
    std::optional<QString> validationError() const { return m_validationError; }

    QComboBox* providerPicker() const { return m_providerPicker; }
    QLineEdit* keyField() const { return m_keyField; }
    QPushButton* validateButton() const { return m_validate; }
    QPushButton* helpLink() const { return m_help; }
    QComboBox* voicePicker() const { return m_voicePicker; }
    QToolButton* refreshButton() const { return m_refresh; }
    QPushButton* previewButton() const { return m_preview; }
    QWidget* voiceRow() const { return m_voiceRow; }
    QWidget* appleSection() const { return m_appleSection; }
    QWidget* elevenLabsSection() const { return m_elevenSection; }
    ProviderPaneWidgets::StatusIndicator* statusIndicator() const { return m_status; }
    QLabel* systemVoiceProblem() const { return m_voiceProblem; }
    // The key and the last validated key as the pane holds them (kept on the keyring's thread).
    KeychainKeys& keys() const { return *m_keys; }

Q_SIGNALS:
    void refreshed();

private:
    void pickProvider(int index);
    void keyEdited(const QString& text);
    void pickVoice(int index);
    void fillVoicePicker();
    void refresh();
    QString errorDescription(std::exception_ptr error) const;
    // The voice list fetched with `key`, or what the fetch threw.
    struct VoiceFetch {
        QList<ElevenLabsVoice> voices;
        std::exception_ptr failure;
    };
    QCoro::Task<VoiceFetch> fetchVoices(QString key);

    QString storedKey() const;
    QString lastValidatedKey() const;

    UserSettings& m_userSettings;
    KeychainKeys* m_keys = nullptr;
    bool m_appearanceChecked = false;
    VantiroService& m_service;
    QString m_baseURL;
    HttpClient& m_http;

    QList<ElevenLabsVoice> m_availableVoices;
    bool m_isLoadingVoices = false;
    std::optional<QString> m_voiceLoadError;
    bool m_isValidating = false;
    std::optional<QString> m_validationError;

    ProviderPaneWidgets::StatusIndicator* m_status;
    QComboBox* m_providerPicker;
    QWidget* m_appleSection;
    QWidget* m_elevenSection;
    QLineEdit* m_keyField;
    QPushButton* m_validate;
    QPushButton* m_help;
    QWidget* m_voiceDivider;
    QWidget* m_voiceRow;
    QComboBox* m_voicePicker;
    QToolButton* m_refresh;
    QPushButton* m_preview;
    QWidget* m_loadingRow;
    QWidget* m_configuredRow;
    QLabel* m_voiceProblem;
    QString m_systemVoiceFailure; // why the system voice cannot speak, once it has been loaded
};
