/*
 * Lets the user pick the voice output, and for ElevenLabs takes a key, checks it by fetching the
 * voice list, and offers those voices with a spoken preview. User actions and finished fetches
 * change the settings, the stored keys or a few state members, and refresh() then redraws the pane
 * from them. A key counts as good when its trimmed text equals the last key that fetched a list,
 * so that result outlives the pane. The fetches are coroutines that can resume after the pane is
 * destroyed, so the two that change pane state check a guarded pointer after waiting. The
 * constructor draws the pane first, then redraws when the system voice and the keyring answer.
 */
#include "settings/SpeechProviderSettingsView.h"

#include "settings/KeychainKeys.h"

#include "settings/ProviderPaneWidgets.h"
#include "settings/SettingsLinks.h"

#include "common/Json.h"
#include "common/TextHelpers.h"
#include "common/UserSettings.h"
#include "common/VTColors.h"
#include "common/ViewStyles.h"
#include "session/VantiroService.h"

#include "platform/HttpClient.h"
#include "platform/SystemVoice.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

using namespace ProviderPaneWidgets;

namespace {

// These ids are both the values of the speech provider setting and the item data of the provider
// picker. Changing one would leave settings already saved under the old id without a matching
// entry.
const QString kElevenLabs = QStringLiteral("elevenlabs");
const QString kApple = QStringLiteral("apple");
// Keychain account names: a renamed account would no longer find the key saved under the old name.
const QString kKeyAccount = QStringLiteral("api-key-elevenlabs");
// Holds the text of the key that last passed, not a yes or no. That way an edited key stops
// counting as validated by comparison alone.
const QString kLastValidatedAccount = QStringLiteral("elevenLabsLastValidatedKey");

// Each word (between white space) with its first letter in upper case and the rest in lower case.
QString capitalized(const QString& text) {
    // Lowering everything first means the loop has just the word starts to raise: "BRITISH
    // english" becomes "British English". Only white space starts a word, so "middle-aged" becomes
    // "Middle-aged".
    QString out = text.toLower();
    bool atWordStart = true;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out.at(i).isSpace()) {
            atWordStart = true;
        } else if (atWordStart) {
            out[i] = out.at(i).toUpper();
            atWordStart = false;
        }
    }
    return out;
}

} // namespace

// The settings, the service and the HTTP client are held by reference, so they must outlive the
// pane. Both provider sections are built here once, and refresh() decides which one shows.
SpeechProviderSettingsView::SpeechProviderSettingsView(UserSettings& userSettings, VantiroService& service,
                                                       QString baseURL, HttpClient* http, QWidget* parent)
    : QWidget(parent), m_userSettings(userSettings), m_service(service), m_baseURL(std::move(baseURL)),
      m_http(http ? *http : HttpClient::shared()), m_status(new StatusIndicator), m_providerPicker(new QComboBox) {
    // Must exist before the first refresh(), which reads both keys through it. As a child of the
    // pane it is deleted with it.
    m_keys = new KeychainKeys(m_userSettings, {kKeyAccount, kLastValidatedAccount}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new VTDivider(this));
    layout->addWidget(header(QStringLiteral("Speech Provider"), m_status, this));
    layout->addWidget(new VTDivider(this));

    // Provider
    auto* providerColumn = new QWidget;
    auto* providerLayout = new QHBoxLayout(providerColumn);
    providerLayout->setContentsMargins(0, 0, 0, 0);
    // The second argument is the item's data, which pickProvider stores and refresh() searches
    // for, so the visible label can change freely.
    m_providerPicker->addItem(QStringLiteral("Apple Speech"), kApple);
    m_providerPicker->addItem(QStringLiteral("ElevenLabs"), kElevenLabs);
    nameComboByLabel(*m_providerPicker, QStringLiteral("Provider"));
    DarkScheme::styleCombo(*m_providerPicker);
    m_providerPicker->setParent(providerColumn);
    providerLayout->addWidget(m_providerPicker);
    providerLayout->addStretch(1);
    layout->addWidget(labelledRow(QStringLiteral("Provider"), providerColumn, this));
    layout->addWidget(new VTDivider(this));

    // The system voice needs nothing.
    m_appleSection = new QWidget(this);
    auto* appleLayout = new QVBoxLayout(m_appleSection);
    appleLayout->setContentsMargins(0, 8, 0, 8);
    appleLayout->setSpacing(16);
    auto* configured = new QWidget(m_appleSection);
    auto* configuredLayout = new QHBoxLayout(configured);
    configuredLayout->setContentsMargins(0, 0, 0, 0);
    configuredLayout->setSpacing(4);
    auto* mark = new SymbolMark(configured);
    mark->setSymbol(SymbolMark::Symbol::check, Qt::green);
    auto* configuredText = new QLabel(QStringLiteral("No configuration required"), configured);
    configuredText->setStyleSheet(QStringLiteral("color: %1;").arg(DarkScheme::green().name()));
    configuredLayout->addWidget(mark);
    configuredLayout->addWidget(configuredText);
    configuredLayout->addStretch(1);
    appleLayout->addWidget(configured);
    auto* note = new QLabel(QStringLiteral("Apple Speech uses your system's default voice settings. You can change the "
                                           "voice in System Settings > Accessibility > Spoken Content."),
                            m_appleSection);
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    appleLayout->addWidget(note);
    // Said when the system voice cannot be loaded, instead of "No configuration required".
    m_configuredRow = configured;
    m_voiceProblem = new QLabel(m_appleSection);
    m_voiceProblem->setWordWrap(true);
    m_voiceProblem->setStyleSheet(QStringLiteral("color: red;"));
    m_voiceProblem->hide();
    appleLayout->addWidget(m_voiceProblem);
    layout->addWidget(m_appleSection);

    // ElevenLabs: the key row, and the voice row once the key is validated.
    m_elevenSection = new QWidget(this);
    auto* elevenLayout = new QVBoxLayout(m_elevenSection);
    elevenLayout->setContentsMargins(0, 8, 0, 8);
    elevenLayout->setSpacing(20);
    const KeyColumn apiKey =
        ProviderPaneWidgets::keyColumn(QStringLiteral("Enter your ElevenLabs API key"), QStringLiteral("API Key"));
    m_keyField = apiKey.field;
    m_validate = apiKey.validate;
    m_help = apiKey.help;
    elevenLayout->addWidget(labelledRow(QStringLiteral("API Key"), apiKey.column, m_elevenSection, 0));
    // Kept in a member because refresh() shows and hides it together with the voice row.
    m_voiceDivider = new VTDivider(m_elevenSection);
    elevenLayout->addWidget(m_voiceDivider);

    auto* voiceColumn = new QWidget;
    auto* voiceLayout = new QVBoxLayout(voiceColumn);
    voiceLayout->setContentsMargins(0, 0, 0, 0);
    voiceLayout->setSpacing(12);
    auto* pickerLine = new QHBoxLayout;
    m_voicePicker = new QComboBox(voiceColumn);
    // fillVoicePicker casts the picker's model back to this type, so the two must be changed
    // together.
    m_voicePicker->setModel(new QStandardItemModel(m_voicePicker));
    m_voicePicker->setItemDelegate(new BadgedRow::Delegate(m_voicePicker));
    nameComboByLabel(*m_voicePicker, QStringLiteral("Voice"));
    DarkScheme::styleCombo(*m_voicePicker);
    m_voicePicker->setMinimumWidth(120);
    // Keeps the picker's width from following the longest voice name each time the list is
    // refilled.
    m_voicePicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_refresh = ProviderPaneWidgets::refreshButton(QStringLiteral("Refresh voice list"), voiceColumn);
    m_refresh->setToolTip(QStringLiteral("Refresh voice list"));
    m_preview = new QPushButton(QStringLiteral("Preview"), voiceColumn);
    m_preview->setFlat(true);
    m_preview->setAccessibleName(QStringLiteral("Preview"));
    m_preview->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 2px 4px; }"
                                            "QPushButton:focus { border: 1px solid %1; border-radius: 4px; }")
                                 .arg(VTColors::teal().name()));
    pickerLine->addWidget(m_voicePicker, 1);
    pickerLine->addWidget(m_refresh);
    pickerLine->addWidget(m_preview);
    voiceLayout->addLayout(pickerLine);
    m_loadingRow = new QWidget(voiceColumn);
    auto* loadingLayout = new QHBoxLayout(m_loadingRow);
    loadingLayout->setContentsMargins(0, 0, 0, 0);
    loadingLayout->setSpacing(4);
    loadingLayout->addWidget(new Spinner(0.6, m_loadingRow));
    loadingLayout->addWidget(caption(QStringLiteral("Loading voices..."), m_loadingRow));
    loadingLayout->addStretch(1);
    voiceLayout->addWidget(m_loadingRow);
    m_voiceRow = labelledRow(QStringLiteral("Voice"), voiceColumn, m_elevenSection, 0);
    elevenLayout->addWidget(m_voiceRow);
    layout->addWidget(m_elevenSection);
    layout->addWidget(new VTDivider(this));
    layout->addStretch(1);

    // Only `activated` is the user's doing: refilling a picker moves its index too.
    connect(m_providerPicker, &QComboBox::activated, this, &SpeechProviderSettingsView::pickProvider);
    connect(m_voicePicker, &QComboBox::activated, this, &SpeechProviderSettingsView::pickVoice);
    connect(m_keyField, &QLineEdit::textEdited, this, &SpeechProviderSettingsView::keyEdited);
    connect(m_validate, &QPushButton::clicked, this, [this] {
        // A QCoro task starts at once and runs on after its Task object is dropped, so the slot
        // need not wait for it.
        auto check = validateKeyAndLoadVoices();
        Q_UNUSED(check);
    });
    connect(m_refresh, &QToolButton::clicked, this, &SpeechProviderSettingsView::refreshVoices);
    connect(m_preview, &QPushButton::clicked, this, &SpeechProviderSettingsView::previewVoice);
    connect(m_help, &QPushButton::clicked, this, [] { SettingsLinks::open(SettingsLinks::apiKeyHelpURL()); });

    // Draws a complete pane before either of the two later answers has come in.
    refresh();
    // Whether the system voice loads is known once it has been loaded (off this thread).
    SystemVoice::shared().whenLoaded(this, [this] {
        // An empty text means the voice loaded. Any other text replaces the "No configuration
        // required" row in refresh().
        m_systemVoiceFailure = SystemVoice::shared().loadFailure();
        refresh();
    });
    // The keys arrive from the keyring's thread: the field fills then (unless the user has typed),
    // and a stored key is checked as the pane appears.
    connect(m_keys, &KeychainKeys::loaded, this, [this] {
        // The field is filled once. A later load must not overwrite what the user has typed since,
        // nor start another automatic check.
        if (m_appearanceChecked)
            return;
        m_appearanceChecked = true;
        // A key typed before the keyring answered stays, and is the user's to check.
        if (m_keyField->isModified()) {
            refresh();
            return;
        }
        {
            const QSignalBlocker block(m_keyField);
            // setText does not emit textEdited, so filling the field does not run keyEdited, which
            // would save the key again and could drop its validation.
            m_keyField->setText(storedKey());
        }
        refresh();
        // With the system voice selected, a stored key is left unchecked, so opening the pane then
        // sends no request. The timer has the pane as its context and is dropped if the pane is
        // destroyed first.
        if (!m_keyField->text().isEmpty() && m_userSettings.speechProvider() == kElevenLabs) {
            QTimer::singleShot(appearanceCheckDelayMs, this, [this] {
                auto check = validateKeyAndLoadVoices();
                Q_UNUSED(check);
            });
        }
    });
    m_keys->reload();
}

QString SpeechProviderSettingsView::storedKey() const {
    return m_keys->value(kKeyAccount);
}
QString SpeechProviderSettingsView::lastValidatedKey() const {
    return m_keys->value(kLastValidatedAccount);
}

// The key is stored exactly as typed and trimmed here on reading. Pasted spaces or line ends
// therefore affect neither the length test nor the comparison with the validated key.
QString SpeechProviderSettingsView::trimmedKey() {
    return storedKey().trimmed();
}

// Needs no network: a key that passed in an earlier session counts at once. A current error
// overrides the match, so a key that has just been refused does not count even though its earlier
// success is still stored.
bool SpeechProviderSettingsView::isKeyValidated() {
    const QString key = trimmedKey();
    return !key.isEmpty() && key == lastValidatedKey() && !m_validationError;
}

// Counts user-visible characters after trimming, so 19 characters followed by three spaces are
// still too short, while exactly 20 pass.
bool SpeechProviderSettingsView::hasValidKeyLength() {
    return focustext::graphemeCount(trimmedKey()) >= minimumKeyLength;
}

// Reduces an error text to a short status by searching for words, with case mattering. The first
// match wins: a text with both "Invalid" and "429" gives "Invalid key", and one with none of the
// words gives "Failed".
QString SpeechProviderSettingsView::validationMessage(const QString& description) {
    auto has = [&](const char* word) { return description.contains(QLatin1String(word)); };
    if (has("401") || has("Invalid") || has("Unauthorized"))
        return QStringLiteral("Invalid key");
    if (has("429") || has("Rate"))
        return QStringLiteral("Rate limited");
    if (has("Network") || has("timeout"))
        return QStringLiteral("Network error");
    return QStringLiteral("Failed");
}

// Turns a stored exception back into text by throwing it again and catching it by type. The
// pointer must not be null, so callers test the failure first. The specific types stand before
// std::exception so that their own message is used.
QString SpeechProviderSettingsView::errorDescription(std::exception_ptr error) const {
    try {
        std::rethrow_exception(error);
    } catch (const ElevenLabsVoiceManager::VoiceManagerError& e) {
        return e.message();
    } catch (const HttpError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// Waits for the keyring if need be, tests the length locally, then tries the key by fetching
// voices. A success stores the key as validated and fills the list. A failure sets the error and
// leaves the earlier list and the earlier validated key in place.
QCoro::Task<void> SpeechProviderSettingsView::validateKeyAndLoadVoices() {
    // Becomes null when the pane is destroyed, which is how the code after each wait learns
    // whether members may still be used.
    QPointer<SpeechProviderSettingsView> self(this);
    // Taken before any wait, because the member cannot be reached once the pane is gone.
    UserSettings& settings = m_userSettings;
    // Without this wait a key still on its way from the keyring would be judged as missing.
    if (m_keys->isReading()) {
        auto arrival = qCoro(m_keys, &KeychainKeys::loaded);
        co_await arrival;
        if (!self)
            co_return;
    }
    // This copy is used for both the fetch and the record of success. If the user edits the field
    // meanwhile, the key that was tested is the one recorded, and the comparison in isKeyValidated
    // keeps the new text unvalidated.
    const QString key = trimmedKey();
    if (!hasValidKeyLength()) {
        // Returns before the validating flag is set, so no request is sent and there is no flag to
        // clear.
        m_validationError = key.isEmpty() ? QStringLiteral("No API key") : QStringLiteral("Key too short");
        refresh();
        co_return;
    }
    m_isValidating = true;
    // The old error goes now, so a key that matches the last validated one shows its voice row
    // again while the check runs.
    m_validationError.reset();
    refresh();
    auto fetching = fetchVoices(key);
    const VoiceFetch fetched = co_await fetching;
    if (!fetched.failure) {
        if (self) {
            self->m_keys->setValue(kLastValidatedAccount, key);
        } else {
            // The pane's key holder went with the pane, so the result is written through the
            // settings. The next pane then finds the key already validated.
            auto remembering = settings.writeToKeychain(key, kLastValidatedAccount);
            Q_UNUSED(remembering);
        }
    }
    if (!self)
        co_return; // the pane went away meanwhile; its view state went with it
    if (fetched.failure) {
        m_validationError = validationMessage(errorDescription(fetched.failure));
    } else {
        m_validationError.reset();
        m_availableVoices = fetched.voices;
    }
    // Cleared on success and failure alike, before refresh(), which would otherwise keep showing
    // the checking state and a disabled button.
    m_isValidating = false;
    refresh();
}

// Returns a failure as a value instead of throwing, so callers can handle the destroyed pane
// before looking at the error. The key is taken by value because a coroutine can outlast its
// caller's variables.
QCoro::Task<SpeechProviderSettingsView::VoiceFetch> SpeechProviderSettingsView::fetchVoices(QString key) {
    // Nothing of the pane is touched after the fetch: the pane may be gone by then.
    const ElevenLabsVoiceManager manager(key, m_baseURL, m_http);
    VoiceFetch result;
    try {
        auto fetching = manager.fetchVoices();
        result.voices = co_await fetching;
    } catch (...) {
        result.failure = std::current_exception();
    }
    co_return result;
}

void SpeechProviderSettingsView::resetValidation() {
    // Skips the keychain write when there is nothing to forget, which spares one for each further
    // letter typed into a key that was never validated.
    if (m_validationError || !lastValidatedKey().isEmpty()) {
        m_validationError.reset();
        m_keys->setValue(kLastValidatedAccount, QString());
    }
    m_voiceLoadError.reset();
    // The voices belonged to the previous key, so they must not be offered for the new one.
    m_availableVoices.clear();
    refresh();
}

// Starts the reload without waiting for it.
void SpeechProviderSettingsView::refreshVoices() {
    if (storedKey().isEmpty())
        return;
    auto reload = reloadVoices();
    Q_UNUSED(reload);
}

// Fetches the list again without judging the key: the validation error and the last validated key
// stay as they are. If the fetch fails, the old voices remain in the picker and the status reports
// the load error.
QCoro::Task<void> SpeechProviderSettingsView::reloadVoices() {
    const QString key = storedKey();
    if (key.isEmpty())
        co_return;
    QPointer<SpeechProviderSettingsView> self(this);
    m_isLoadingVoices = true;
    m_voiceLoadError.reset();
    refresh();
    // Sent as stored: the refresh does not trim.
    auto fetching = fetchVoices(key);
    const VoiceFetch fetched = co_await fetching;
    if (!self)
        co_return;
    if (fetched.failure)
        m_voiceLoadError = errorDescription(fetched.failure);
    else
        m_availableVoices = fetched.voices;
    m_isLoadingVoices = false;
    refresh();
}

// Stores the display name that goes with an id, which the preview sentence reads later. An id that
// is not in the loaded list, such as the placeholder's, leaves the stored name unchanged.
void SpeechProviderSettingsView::updateVoiceName(const QString& voiceId) {
    for (const ElevenLabsVoice& voice : m_availableVoices) {
        if (voice.voiceId == voiceId) {
            m_userSettings.setElevenLabsVoiceName(voice.name);
            return;
        }
    }
}

// Starts with a greeting that names the stored voice and replaces it if the voice's use case is
// one of three known ones. Case is ignored, so "News" gets the news sentence. Another use case,
// missing labels or a voice not in the list keeps the greeting.
QString SpeechProviderSettingsView::previewSentence() const {
    QString sentence = QStringLiteral("Hello! This is a preview of the ") + m_userSettings.elevenLabsVoiceName() +
                       QStringLiteral(" voice.");
    const QString id = m_userSettings.elevenLabsVoiceId();
    for (const ElevenLabsVoice& voice : m_availableVoices) {
        if (voice.voiceId != id)
            continue;
        if (voice.labels && voice.labels->useCase) {
            const QString useCase = voice.labels->useCase->toLower();
            if (useCase == QLatin1String("narration"))
                sentence = QStringLiteral("Once upon a time, in a land far away, there lived a wise old wizard who "
                                          "knew the secrets of artificial intelligence.");
            else if (useCase == QLatin1String("news"))
                sentence = QStringLiteral("Breaking news: Artificial intelligence continues to revolutionize the way "
                                          "we interact with technology.");
            else if (useCase == QLatin1String("conversational"))
                sentence = QStringLiteral("Hey there! I'm excited to help you with your tasks today. How can I "
                                          "assist you?");
        }
        break;
    }
    return sentence;
}

void SpeechProviderSettingsView::previewVoice() {
    if (storedKey().isEmpty() || m_userSettings.elevenLabsVoiceId().isEmpty())
        return;
    const QString sentence = previewSentence();
    // The setting is switched for the length of the preview when it names another provider. The
    // previous value is kept here so the second timer can put it back.
    const QString remembered = m_userSettings.speechProvider();
    const bool switched = remembered != kElevenLabs;
    if (switched)
        m_userSettings.setSpeechProvider(kElevenLabs);
    // The timers belong to the service, not to the pane: the preview is spoken and the setting put
    // back even if the pane is closed meanwhile.
    VantiroService* service = &m_service;
    UserSettings* settings = &m_userSettings;
    // The lambdas capture plain pointers and copies, not the pane. After a switch, speech starts
    // at 100 ms and the setting returns 500 ms later, about 600 ms after the click. The settings
    // object must still be alive then.
    QTimer::singleShot(previewDelayMs, service, [service, settings, sentence, switched, remembered] {
        service->speechProvider().speak(sentence);
        if (switched)
            QTimer::singleShot(restoreDelayMs, service,
                               [settings, remembered] { settings->setSpeechProvider(remembered); });
    });
}

void SpeechProviderSettingsView::pickProvider(int index) {
    const QString value = m_providerPicker->itemData(index).toString();
    // Picking the current provider again changes nothing, and an index without data is ignored.
    if (value.isEmpty() || value == m_userSettings.speechProvider())
        return;
    m_userSettings.setSpeechProvider(value);
    refresh();
}

void SpeechProviderSettingsView::keyEdited(const QString& text) {
    // Read before the new text is stored, since it is the value to compare with.
    const QString before = storedKey();
    // Stored as typed; the check trims.
    m_keys->setValue(kKeyAccount, text);
    // Compares the raw text, so even an added trailing space drops the validation, although the
    // trimmed key is the same.
    if (text != before)
        resetValidation();
}

void SpeechProviderSettingsView::pickVoice(int index) {
    // The placeholder row carries an empty id, so picking it clears the stored voice, and
    // refresh() then hides the preview button.
    const QString id = m_voicePicker->itemData(index).toString();
    const QString before = m_userSettings.elevenLabsVoiceId();
    if (id == before)
        return;
    m_userSettings.setElevenLabsVoiceId(id);
    // Reads the setting back instead of trusting the call, so the name changes only if the stored
    // id did.
    if (m_userSettings.elevenLabsVoiceId() != before)
        updateVoiceName(id);
    refresh();
}

// Rebuilds the rows from the current state on each refresh(). The first row is a placeholder in
// all three cases: loading, voices present, or none.
void SpeechProviderSettingsView::fillVoicePicker() {
    auto* model = static_cast<QStandardItemModel*>(m_voicePicker->model());
    // Clearing and refilling move the current index. The block keeps the picker from announcing
    // that as a change.
    const QSignalBlocker block(m_voicePicker);
    model->clear();
    auto placeholder = [&](const QString& text) {
        auto* item = BadgedRow::item(text, {});
        // findData searches Qt::UserRole by default, so ids must be stored under that role here
        // and for the voices below.
        item->setData(QString(), Qt::UserRole);
        model->appendRow(item);
    };
    if (m_isLoadingVoices) {
        placeholder(QStringLiteral("Loading voices..."));
    } else if (!m_availableVoices.isEmpty()) {
        placeholder(QStringLiteral("Select a voice"));
        for (const ElevenLabsVoice& voice : m_availableVoices) {
            QList<BadgedRow::Badge> badges;
            if (voice.labels && voice.labels->gender)
                badges.append({QStringLiteral("• ") + capitalized(*voice.labels->gender), QColor()});
            if (voice.labels && voice.labels->accent)
                badges.append({QStringLiteral("• ") + capitalized(*voice.labels->accent), VTColors::teal()});
            auto* item = BadgedRow::item(voice.name, badges);
            item->setData(voice.voiceId, Qt::UserRole);
            model->appendRow(item);
        }
    } else {
        placeholder(QStringLiteral("No voices available"));
    }
    // findData gives -1 when the stored voice is not among the rows, and qMax turns that into row
    // 0, the placeholder. The third voice in the list sits in row 3, because the placeholder comes
    // first.
    m_voicePicker->setCurrentIndex(qMax(0, m_voicePicker->findData(m_userSettings.elevenLabsVoiceId())));
}

// Derives the whole display from the settings, keys and state members, so code that changes one of
// them calls this afterwards. It can run at any time once the widgets and the key holder exist.
void SpeechProviderSettingsView::refresh() {
    const QString provider = m_userSettings.speechProvider();
    const bool eleven = provider == kElevenLabs;
    {
        const QSignalBlocker block(m_providerPicker);
        // A stored provider that is not in the picker gives -1, which leaves the picker without a
        // selection. The system voice section shows in that case.
        m_providerPicker->setCurrentIndex(m_providerPicker->findData(provider));
    }
    m_appleSection->setVisible(!eleven);
    m_elevenSection->setVisible(eleven);

    const bool validated = isKeyValidated();
    m_configuredRow->setVisible(m_systemVoiceFailure.isEmpty());
    m_voiceProblem->setVisible(!m_systemVoiceFailure.isEmpty());
    m_voiceProblem->setText(QStringLiteral("The system voice cannot speak: ") + m_systemVoiceFailure);
    // The order sets which state wins. The system voice ignores ElevenLabs state altogether. For
    // ElevenLabs, a running request hides earlier errors, and a load error outranks a valid key,
    // so a failed reload reads "Failed to load voices" while the voice row stays visible.
    if (!eleven && !m_systemVoiceFailure.isEmpty())
        m_status->showStatus(StatusIndicator::Kind::failure, QStringLiteral("System voice unavailable"));
    else if (!eleven)
        m_status->showStatus(StatusIndicator::Kind::success, QStringLiteral("Configured"));
    else if (m_isValidating || m_isLoadingVoices)
        m_status->showStatus(StatusIndicator::Kind::checking);
    else if (m_validationError)
        m_status->showStatus(StatusIndicator::Kind::failure, *m_validationError);
    else if (m_voiceLoadError)
        m_status->showStatus(StatusIndicator::Kind::failure, QStringLiteral("Failed to load voices"));
    else if (validated)
        m_status->showStatus(StatusIndicator::Kind::success, QStringLiteral("Valid API Key"));
    else
        m_status->showStatus(StatusIndicator::Kind::none);

    m_validate->setEnabled(!m_isValidating);
    m_voiceDivider->setVisible(validated);
    // Depends on the key alone, so the row stays in place during a reload, with its picker and
    // refresh button disabled.
    m_voiceRow->setVisible(validated);
    fillVoicePicker();
    m_voicePicker->setEnabled(!m_isLoadingVoices);
    m_refresh->setEnabled(!m_isLoadingVoices);
    m_preview->setVisible(!m_userSettings.elevenLabsVoiceId().isEmpty());
    m_loadingRow->setVisible(m_isLoadingVoices);
    // Sent last, so that a listener finds the widgets already up to date.
    Q_EMIT refreshed();
}
