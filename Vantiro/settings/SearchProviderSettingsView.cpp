/*
 * Runs the pane where a search provider is picked and its API key is typed and checked. The model
 * holds the selection and the keys; a pick or an edit changes the model, goes through
 * applyProviderStatus() and ends in refresh(), which copies the state back into the controls. Keys
 * are read asynchronously, so work that needs them is noted in m_selectOnLoad, m_applyOnLoad and
 * m_validateOnLoad and done in keysLoaded(). The outcome of a check lives in m_validationError and
 * m_lastValidatedKey, which an edit or a change of provider clears.
 */
#include "settings/SearchProviderSettingsView.h"

#include "settings/SearchSettingsViewModel.h"
#include "settings/SettingsLinks.h"
#include "settings/SettingsWidgets.h"

#include "common/VTColors.h"
#include "common/ViewStyles.h"
#include "providers/SearchManager.h"
#include "providers/ToolsConfigManager.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

// The order is the picker's: build() adds the entries in it, and refresh() and the index handler
// translate between position and provider through this list. The fallback provider is absent, so
// indexOf() gives -1 for it.
const QList<SearchProvider> pickerProviders{SearchProvider::tavily, SearchProvider::brave, SearchProvider::google};

QString pickerTitle(SearchProvider provider) {
    switch (provider) {
    case SearchProvider::tavily:
        return QStringLiteral("Tavily");
    case SearchProvider::brave:
        return QStringLiteral("Brave");
    case SearchProvider::google:
        return QStringLiteral("Google");
    case SearchProvider::fallback:
        break;
    }
    return {};
}

// Bold is set either way, so the default also removes bold from the font passed in.
QFont scaled(QFont font, double factor, bool bold = false) {
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

} // namespace

SearchProviderSettingsView::SearchProviderSettingsView(QWidget* parent)
    : SearchProviderSettingsView(std::make_unique<SearchSettingsViewModel>(), parent) {}

SearchProviderSettingsView::SearchProviderSettingsView(std::unique_ptr<SearchSettingsViewModel> model, QWidget* parent)
    : QWidget(parent), m_searchSettings(std::move(model)) {
    // build() ends in refresh(), which reads the model, so the model must be in place by now and
    // must not be null.
    build();
    connect(m_searchSettings.get(), &SearchSettingsViewModel::loaded, this, [this] { keysLoaded(); });
    // A changed tools configuration makes the keys be read again. With m_applyOnLoad raised first,
    // keysLoaded() applies the provider status from the fresh values.
    connect(&m_searchSettings->toolsManager, &ToolsConfigManager::toolsConfigurationDidChange, this, [this] {
        m_applyOnLoad = true;
        m_searchSettings->loadSettings();
        refresh();
    });
}

SearchProviderSettingsView::~SearchProviderSettingsView() = default;

void SearchProviderSettingsView::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    const auto addRow = [&](QLayout* row) {
        row->setContentsMargins(0, 8, 0, 8);
        layout->addLayout(row);
    };

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Search Provider"), this);
    title->setFont(scaled(title->font(), 1.25, true));
    header->addWidget(title);
    header->addStretch(1);
    auto* status = new QHBoxLayout;
    status->setSpacing(4);
    m_spinner = new QProgressBar(this);
    // An empty range makes QProgressBar show a busy animation in place of a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(14, 14);
    m_spinner->setAccessibleName(QStringLiteral("Checking"));
    m_statusIcon = new QLabel(this);
    m_statusText = new QLabel(this);
    m_statusText->setFont(scaled(m_statusText->font(), 0.85));
    m_statusText->setAccessibleName(QStringLiteral("Key status"));
    status->addWidget(m_spinner);
    status->addWidget(m_statusIcon);
    status->addWidget(m_statusText);
    auto* statusBox = new QWidget(this);
    statusBox->setMinimumHeight(16);
    statusBox->setLayout(status);
    status->setContentsMargins(0, 0, 0, 0);
    header->addWidget(statusBox);
    addRow(header);

    auto* providerSection = new QVBoxLayout;
    providerSection->setSpacing(8);
    providerSection->addWidget(SettingsWidgets::sectionLabel(QStringLiteral("Provider"), this));
    m_picker = new QComboBox(this);
    nameComboByLabel(*m_picker, QStringLiteral("Provider"));
    DarkScheme::styleCombo(*m_picker);
    for (SearchProvider p : pickerProviders)
        m_picker->addItem(pickerTitle(p), p.rawValue());
    auto* pickerRow = new QHBoxLayout;
    pickerRow->addWidget(m_picker);
    pickerRow->addStretch(1);
    providerSection->addLayout(pickerRow);
    addRow(providerSection);

    auto* keySection = new QVBoxLayout;
    keySection->setSpacing(8);
    keySection->addWidget(SettingsWidgets::sectionLabel(QStringLiteral("API Key"), this));
    m_keyField = new QLineEdit(this);
    m_keyField->setEchoMode(QLineEdit::Password);
    m_keyField->setAccessibleName(QStringLiteral("API Key"));
    keySection->addWidget(m_keyField);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    m_validate = new QPushButton(QStringLiteral("Validate"), this);
    const QColor teal = VTColors::teal();
    // The unfocused border is transparent but as wide as the focus border, so the button keeps its
    // size when focus arrives.
    m_validate->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: rgba(%2, %3, %4, 26); border: 2px solid transparent;"
                       " border-radius: 6px; padding: 2px 10px; } QPushButton:focus { border-color: %1; }"
                       " QPushButton:disabled { color: rgba(%2, %3, %4, 128); }")
            .arg(teal.name())
            .arg(teal.red())
            .arg(teal.green())
            .arg(teal.blue()));
    m_help = new QPushButton(QStringLiteral("How to get your API key"), this);
    m_help->setFlat(true);
    QFont helpFont = scaled(m_help->font(), 0.85);
    helpFont.setUnderline(true);
    m_help->setFont(helpFont);
    m_help->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid transparent;"
                       " padding: 0; } QPushButton:focus { border: 1px solid %2; }")
            .arg(DarkScheme::secondaryText().name(), teal.name()));
    buttons->addWidget(m_validate);
    buttons->addWidget(m_help);
    buttons->addStretch(1);
    keySection->addLayout(buttons);
    addRow(keySection);

    auto* description = new QHBoxLayout;
    m_summary = new QLabel(this);
    m_summary->setFont(scaled(m_summary->font(), 0.85));
    m_summary->setForegroundRole(QPalette::PlaceholderText);
    description->addWidget(m_summary);
    description->addStretch(1);
    addRow(description);
    layout->addStretch(1);

    setTabOrder(m_picker, m_keyField);
    setTabOrder(m_keyField, m_validate);
    setTabOrder(m_validate, m_help);

    // Connected after the picker was filled: the first added item moves the index from -1 to 0,
    // and that signal would otherwise run providerChanged() as if the user had picked it.
    connect(m_picker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < pickerProviders.size())
            providerChanged(pickerProviders.at(index));
    });
    connect(m_keyField, &QLineEdit::textChanged, this, [this] { keyChanged(); });
    connect(m_validate, &QPushButton::clicked, this, [this] { validateKey(); });
    connect(m_help, &QPushButton::clicked, this, [this] { openAPIKeyHelp(); });
    refresh();
}

QString SearchProviderSettingsView::shownKey() const {
    return m_searchSettings->apiKey(m_searchSettings->selectedProvider());
}

// The outcome belongs to one exact key text. The test for an empty key is needed because
// m_lastValidatedKey is empty too once cleared, and the two would match.
bool SearchProviderSettingsView::isKeyValidated() const {
    const QString key = shownKey();
    return !key.isEmpty() && key == m_lastValidatedKey && !m_validationError;
}

// The order matters: a running check hides an error, and an error hides a confirmation.
QString SearchProviderSettingsView::statusText() const {
    if (m_isValidating)
        return QStringLiteral("Checking...");
    if (m_validationError)
        return *m_validationError;
    if (isKeyValidated())
        return QStringLiteral("Valid API Key");
    return {};
}

// Puts the model's state into the controls without running their change actions.
void SearchProviderSettingsView::refresh() {
    const SearchProvider selected = m_searchSettings->selectedProvider();
    {
        // Without the blocker, setting the index would run providerChanged(), which clears the
        // check's outcome and calls back into refresh(). The fallback provider's index of -1
        // leaves the picker with no selection.
        const QSignalBlocker block(m_picker);
        m_picker->setCurrentIndex(static_cast<int>(pickerProviders.indexOf(selected)));
    }
    {
        // Unblocked, setText() would reach keyChanged() and write the key back to the model. Equal
        // text is left alone because setText() moves the cursor to the end, which would disturb
        // typing in the middle of a key.
        const QSignalBlocker block(m_keyField);
        if (m_keyField->text() != shownKey())
            m_keyField->setText(shownKey());
        m_keyField->setReadOnly(selected == SearchProvider::fallback);
    }
    m_keyField->setPlaceholderText(QStringLiteral("Enter your ") + selected.displayName() + QStringLiteral(" API key"));
    m_summary->setText(selected.summary());

    m_validate->setEnabled(!m_isValidating);
    m_spinner->setVisible(m_isValidating);
    const QString text = statusText();
    m_statusText->setText(text);
    m_statusText->setVisible(!text.isEmpty());
    // At most one of the two is true, and neither while checking, so one colour serves icon and
    // text. With neither, the text's style sheet is emptied and the palette role gives its colour.
    const bool failed = !m_isValidating && m_validationError;
    const bool valid = !m_isValidating && !m_validationError && isKeyValidated();
    m_statusIcon->setVisible(failed || valid);
    m_statusIcon->setText(failed ? QStringLiteral("⚠") : QStringLiteral("✔"));
    const QString colour = failed ? DarkScheme::red().name() : VTColors::teal().name();
    m_statusIcon->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(colour));
    m_statusText->setStyleSheet(failed || valid ? QStringLiteral("color: %1;").arg(colour) : QString());
    m_statusText->setForegroundRole(QPalette::PlaceholderText);
}

void SearchProviderSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A show event comes each time the pane reappears; the flag limits the load and the check to
    // the first.
    if (!m_appeared) {
        m_appeared = true;
        onAppear();
    }
}

void SearchProviderSettingsView::onAppear() {
    // The keys come from the keyring's thread; the status follows them in keysLoaded().
    m_applyOnLoad = true;
    m_validateOnLoad = true;
    m_searchSettings->loadSettings();
    refresh();
}

// Does the work put off while the keys were being read. Each flag is lowered before its work runs,
// so applyProviderStatus() can raise m_applyOnLoad again if another read is under way, and that
// request is kept.
void SearchProviderSettingsView::keysLoaded() {
    if (std::exchange(m_selectOnLoad, false))
        m_searchSettings->selectProvider(m_searchSettings->selectedProvider());
    if (std::exchange(m_applyOnLoad, false))
        applyProviderStatus(m_searchSettings->selectedProvider());
    refresh();
    // The exchange stands left of the && so that the flag drops even when the key is blank; a
    // later reload then starts no check by itself.
    if (std::exchange(m_validateOnLoad, false) && !shownKey().trimmed().isEmpty()) {
        QTimer::singleShot(appearValidationDelay, this, [this] { validateKey(); });
    }
}

void SearchProviderSettingsView::applyProviderStatus(SearchProvider provider) {
    // Before the keys are read the answer is not known: the load's end applies it.
    if (m_searchSettings->isReading()) {
        m_applyOnLoad = true;
        return;
    }
    const QString stored = m_searchSettings->apiKey(provider);
    const bool configured = !stored.isEmpty() && SearchSettingsViewModel::isWellFormedKey(stored, provider);
    m_searchSettings->searchManager.updateSearchEnabled(configured, m_searchSettings->anyKeyStored());
    // Only a provider with a well-formed key of its own is passed on, so picking Brave without a
    // key does not hand Brave to the search manager here.
    if (configured)
        m_searchSettings->searchManager.setSearchProvider(provider, m_searchSettings->providersWithKeys());
}

void SearchProviderSettingsView::providerChanged(SearchProvider provider) {
    m_searchSettings->setSelectedProvider(provider); // the picker shows what was picked, key or not
    // While a read is running, selectProvider() is left to keysLoaded(), which calls it with the
    // provider selected by then, so of several quick picks the last one counts.
    if (m_searchSettings->isReading())
        m_selectOnLoad = true;
    else
        m_searchSettings->selectProvider(provider);
    applyProviderStatus(provider);
    m_validationError.reset();
    m_lastValidatedKey.clear();
    refresh();
}

// Runs for changes made in the field, since refresh() blocks the signal for its own. The old
// outcome is dropped before the new text is stored, and the fallback provider returns without
// storing anything.
void SearchProviderSettingsView::keyChanged() {
    if (m_validationError || !m_lastValidatedKey.isEmpty()) {
        m_validationError.reset();
        m_lastValidatedKey.clear();
    }
    const SearchProvider selected = m_searchSettings->selectedProvider();
    if (selected == SearchProvider::fallback)
        return;
    m_searchSettings->updateAPIKey(m_keyField->text(), selected);
    applyProviderStatus(m_searchSettings->selectedProvider());
    refresh();
}

void SearchProviderSettingsView::validateKey() {
    const SearchProvider provider = m_searchSettings->selectedProvider();
    const QString key = shownKey();
    if (!SearchSettingsViewModel::isWellFormedKey(key, provider)) {
        // The blank test comes first so that an empty Brave key reads "No API key" and not "Key
        // too short".
        if (key.trimmed().isEmpty())
            m_validationError = QStringLiteral("No API key");
        else if (provider == SearchProvider::brave)
            m_validationError = QStringLiteral("Key too short");
        else
            m_validationError = QStringLiteral("Invalid format");
        refresh();
        return;
    }
    // refresh() reads this flag to show the spinner and disable the button, which keeps a second
    // click from starting another wait.
    m_isValidating = true;
    m_validationError.reset();
    refresh();
    // Bound to the pane: a pane closed during the wait takes its timer with it.
    QTimer::singleShot(validationWait, this, [this, key] {
        // Records the key as it was when the wait began. If the field was edited meanwhile, the
        // two texts differ and isKeyValidated() stays false for the new one.
        m_lastValidatedKey = key;
        m_validationError.reset();
        m_isValidating = false;
        refresh();
    });
}

void SearchProviderSettingsView::openAPIKeyHelp() {
    SettingsLinks::open(SettingsLinks::apiKeyHelpURL());
}
