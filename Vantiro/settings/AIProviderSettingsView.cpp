#include "settings/AIProviderSettingsView.h"

#include "settings/KeychainKeys.h"
#include "settings/ProviderPaneWidgets.h"
#include "settings/SettingsLinks.h"

#include "common/UserSettings.h"
#include "common/ViewStyles.h"
#include "providers/AIModelService.h"
#include "providers/AIModels.h"
#include "providers/APIKeyFormat.h"
#include "session/VantiroService.h"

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

enum ModelRole { idRole = Qt::UserRole };

void fillRows(QStandardItemModel* model, const QList<AIModel>& models);

bool isKnown(const QString& provider) {
    return UserSettings::apiKeyAccount(provider).has_value();
}

} // namespace

const QList<AIProviderSettingsView::Provider>& AIProviderSettingsView::providers() {
    static const QList<Provider> list = {
        {QStringLiteral("openai"), QStringLiteral("OpenAI"), QStringLiteral("sk-...")},
        {QStringLiteral("anthropic"), QStringLiteral("Anthropic"), QStringLiteral("sk-ant-...")},
        {QStringLiteral("gemini"), QStringLiteral("Gemini"), QStringLiteral("AIza...")},
    };
    return list;
}

QString AIProviderSettingsView::placeholder(const QString& provider) {
    for (const Provider& p : providers())
        if (p.value == provider)
            return p.placeholder;
    return QStringLiteral("Enter API key");
}

AIProviderSettingsView::AIProviderSettingsView(UserSettings& userSettings, VantiroService& service,
                                               AIModelService* modelService, QWidget* parent)
    : QWidget(parent), m_userSettings(userSettings), m_service(service),
      // The key check asks the hosts the turns go to.
      m_modelService(modelService ? modelService
                                  : new AIModelService(service.endpoints().modelHosts(), HttpClient::shared())),
      m_status(new StatusIndicator), m_providerPicker(new QComboBox(this)), m_keyField(nullptr), m_validate(nullptr),
      m_help(nullptr), m_modelPicker(new QComboBox(this)), m_refresh(nullptr), m_modelError(new QLabel(this)) {
    m_modelService->setParent(this);
    QStringList accounts;
    for (const Provider& p : providers())
        accounts << UserSettings::apiKeyAccount(p.value).value_or(QString());
    m_keys = new KeychainKeys(m_userSettings, accounts, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new VTDivider(this));
    layout->addWidget(header(QStringLiteral("AI Provider"), m_status, this));
    layout->addWidget(new VTDivider(this));

    auto addRow = [&](const QString& label, QWidget* right) {
        layout->addWidget(labelledRow(label, right, this));
        layout->addWidget(new VTDivider(this));
    };

    // Provider
    auto* providerColumn = new QWidget;
    auto* providerLayout = new QHBoxLayout(providerColumn);
    providerLayout->setContentsMargins(0, 0, 0, 0);
    for (const Provider& p : providers())
        m_providerPicker->addItem(p.label, p.value);
    nameComboByLabel(*m_providerPicker, QStringLiteral("Provider"));
    DarkScheme::styleCombo(*m_providerPicker);
    m_providerPicker->setParent(providerColumn);
    providerLayout->addWidget(m_providerPicker);
    providerLayout->addStretch(1);
    addRow(QStringLiteral("Provider"), providerColumn);

    // API Key
    const KeyColumn apiKey = ProviderPaneWidgets::keyColumn(QString(), QStringLiteral("API Key"));
    m_keyField = apiKey.field;
    m_validate = apiKey.validate;
    m_help = apiKey.help;
    addRow(QStringLiteral("API Key"), apiKey.column);

    // Model
    auto* modelColumn = new QWidget;
    auto* modelLayout = new QVBoxLayout(modelColumn);
    modelLayout->setContentsMargins(0, 0, 0, 0);
    modelLayout->setSpacing(12);
    auto* pickerLine = new QHBoxLayout;
    m_modelPicker->setParent(modelColumn);
    m_modelPicker->setModel(new QStandardItemModel(m_modelPicker));
    m_modelPicker->setItemDelegate(new BadgedRow::Delegate(m_modelPicker));
    nameComboByLabel(*m_modelPicker, QStringLiteral("Model"));
    DarkScheme::styleCombo(*m_modelPicker);
    m_modelPicker->setMinimumWidth(180);
    m_modelPicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_refresh = ProviderPaneWidgets::refreshButton(QStringLiteral("Refresh models"), modelColumn);
    m_refresh->setToolTip(QStringLiteral("Refresh models"));
    pickerLine->addWidget(m_modelPicker);
    pickerLine->addWidget(m_refresh);
    pickerLine->addStretch(1);
    modelLayout->addLayout(pickerLine);
    modelLayout->addWidget(
        caption(QStringLiteral("💡 Pick small, non-thinking models for faster response"), modelColumn));
    m_modelError->setParent(modelColumn);
    QFont errorFont = m_modelError->font();
    errorFont.setPointSizeF(errorFont.pointSizeF() * 0.85);
    m_modelError->setFont(errorFont);
    m_modelError->setStyleSheet(QStringLiteral("color: %1;").arg(DarkScheme::red().name()));
    m_modelError->setWordWrap(true);
    modelLayout->addWidget(m_modelError);
    addRow(QStringLiteral("Model"), modelColumn);
    layout->addStretch(1);

    // Only `activated` is the user's doing: refilling a picker moves its index too.
    connect(m_providerPicker, &QComboBox::activated, this, &AIProviderSettingsView::pickProvider);
    connect(m_modelPicker, &QComboBox::activated, this, &AIProviderSettingsView::pickModel);
    connect(m_keyField, &QLineEdit::textEdited, this, &AIProviderSettingsView::keyEdited);
    connect(m_validate, &QPushButton::clicked, this, [this] {
        auto check = validateAPIKey();
        Q_UNUSED(check);
    });
    connect(m_refresh, &QToolButton::clicked, this, [this] {
        auto reload = refreshModels();
        Q_UNUSED(reload);
    });
    connect(m_help, &QPushButton::clicked, this, &AIProviderSettingsView::openAPIKeyHelp);
    connect(m_modelService, &AIModelService::isLoadingChanged, this, &AIProviderSettingsView::refresh);
    connect(m_modelService, &AIModelService::errorMessageChanged, this, &AIProviderSettingsView::refresh);

    // Appearance.
    for (const Provider& p : providers())
        ensureModelSelected(p.value);
    providerBoundSetup();
    fillProviderField();
    refresh();
    m_shown = true;
    // The keys arrive from the keyring's thread: the field fills then, and a stored key is checked
    // as the pane appears.
    connect(m_keys, &KeychainKeys::loaded, this, &AIProviderSettingsView::refresh);
    connect(m_keys, &KeychainKeys::loaded, this, [this] {
        if (m_appearanceChecked)
            return;
        m_appearanceChecked = true;
        // A key typed before the keyring answered is the user's to check.
        if (!m_keyField->isModified() && !storedAPIKey(m_userSettings.selectedAIProvider()).trimmed().isEmpty()) {
            QTimer::singleShot(appearanceCheckDelayMs, this, [this] {
                auto check = validateAPIKey();
                Q_UNUSED(check);
            });
        }
    });
    m_keys->reload();
}

AIProviderSettingsView::~AIProviderSettingsView() = default;

QString AIProviderSettingsView::storedAPIKey(const QString& provider) {
    const auto account = UserSettings::apiKeyAccount(provider);
    return account ? m_keys->value(*account) : QString();
}

QString AIProviderSettingsView::selectedModel(const QString& provider) const {
    if (provider == QLatin1String("openai"))
        return m_userSettings.openaiModel();
    if (provider == QLatin1String("anthropic"))
        return m_userSettings.anthropicModel();
    if (provider == QLatin1String("gemini"))
        return m_userSettings.googleModel();
    return {};
}

void AIProviderSettingsView::setSelectedModel(const QString& model, const QString& provider) {
    if (provider == QLatin1String("openai"))
        m_userSettings.setOpenaiModel(model);
    else if (provider == QLatin1String("anthropic"))
        m_userSettings.setAnthropicModel(model);
    else if (provider == QLatin1String("gemini"))
        m_userSettings.setGoogleModel(model);
}

bool AIProviderSettingsView::isKeyValid() {
    const QString key = storedAPIKey(m_userSettings.selectedAIProvider());
    return !key.isEmpty() && key == m_lastValidatedKey && !m_validationError;
}

bool AIProviderSettingsView::hasWellFormedKey(const QString& provider) {
    return isKnown(provider) && APIKeyFormat::isWellFormedAPIKey(storedAPIKey(provider), provider);
}

QString AIProviderSettingsView::keyFormatError(const QString&) {
    return storedAPIKey(m_userSettings.selectedAIProvider()).trimmed().isEmpty() ? QStringLiteral("No API key")
                                                                                 : QStringLiteral("Invalid format");
}

QString AIProviderSettingsView::validationErrorFor(const QString& errorMessage) {
    auto has = [&](const char* word) { return errorMessage.contains(QLatin1String(word)); };
    if (has("401") || has("Invalid") || has("Unauthorized"))
        return QStringLiteral("Invalid API key");
    if (has("429") || has("Rate"))
        return QStringLiteral("Rate limit exceeded");
    if (has("Network") || has("timeout"))
        return QStringLiteral("Network error");
    return QStringLiteral("Validation failed");
}

QCoro::Task<void> AIProviderSettingsView::validateAPIKey() {
    QPointer<AIProviderSettingsView> self(this);
    if (m_keys->isReading()) {
        auto arrival = qCoro(m_keys, &KeychainKeys::loaded);
        co_await arrival;
        if (!self)
            co_return;
    }
    const QString provider = m_userSettings.selectedAIProvider();
    const QString key = storedAPIKey(provider);
    if (!APIKeyFormat::isWellFormedAPIKey(key, provider)) {
        m_validationError = keyFormatError(provider);
        refresh();
        co_return;
    }
    m_isValidating = true;
    m_validationError.reset();
    refresh();
    {
        // Named before it is awaited (a temporary inside co_await is destroyed twice by GCC 12).
        auto loading = m_modelService->loadModels(provider, key);
        co_await loading;
    }
    if (!self)
        co_return; // the pane went away during the fetch; its state went with it
    const std::optional<QString> failure = m_modelService->errorMessage();
    if (!failure) {
        m_lastValidatedKey = key;
        m_validationError.reset();
    } else {
        m_validationError = validationErrorFor(*failure);
    }
    m_isValidating = false;
    refresh();
}

QCoro::Task<void> AIProviderSettingsView::refreshModels() {
    QPointer<AIProviderSettingsView> self(this);
    const QString provider = m_userSettings.selectedAIProvider();
    auto loading = m_modelService->loadModels(provider, storedAPIKey(provider));
    co_await loading;
    if (self)
        refresh();
}

void AIProviderSettingsView::openAPIKeyHelp() {
    SettingsLinks::open(SettingsLinks::apiKeyHelpURL());
}

void AIProviderSettingsView::ensureModelSelected(const QString& provider) {
    if (isKnown(provider) && selectedModel(provider).trimmed().isEmpty())
        writeModel(provider, AIModels::defaultModel(provider));
}

void AIProviderSettingsView::installModelsUpdatedCallback() {
    // The model service belongs to this pane, so the callback never outlives it.
    m_modelService->onModelsUpdated = [this](const QString& provider) {
        const QString current = selectedModel(provider);
        bool listed = false;
        for (const AIModel& model : AIModels::models(provider))
            listed = listed || model.id == current;
        if (!listed)
            writeModel(provider, AIModels::defaultModel(provider));
        refresh();
    };
}

void AIProviderSettingsView::providerBoundSetup() {
    installModelsUpdatedCallback();
    ensureModelSelected(m_userSettings.selectedAIProvider());
    m_validationError.reset();
    m_lastValidatedKey.clear();
    m_modelService->setErrorMessage(std::nullopt);
}

void AIProviderSettingsView::writeModel(const QString& provider, const QString& model) {
    const QString before = selectedModel(provider);
    if (before == model)
        return;
    setSelectedModel(model, provider);
    // Only a model that really changed for the provider in use starts a new conversation.
    if (m_shown && provider == m_userSettings.selectedAIProvider() && selectedModel(provider) != before)
        clearConversation();
}

void AIProviderSettingsView::clearConversation() {
    // Not bound to the pane: the conversation is cleared even if the pane closes meanwhile.
    [](VantiroService& service) -> QCoro::Task<void> {
        auto clearing = service.clearConversation();
        co_await clearing;
    }(m_service);
}

void AIProviderSettingsView::pickProvider(int index) {
    const QString value = m_providerPicker->itemData(index).toString();
    const QString before = m_userSettings.selectedAIProvider();
    if (value.isEmpty() || value == before)
        return;
    m_userSettings.setSelectedAIProvider(value);
    if (m_userSettings.selectedAIProvider() == before)
        return; // the settings file refused it; the window shows why
    providerBoundSetup();
    clearConversation();
    fillProviderField();
    refresh();
}

void AIProviderSettingsView::keyEdited(const QString& text) {
    const QString provider = m_userSettings.selectedAIProvider();
    const auto account = UserSettings::apiKeyAccount(provider);
    if (!account) {
        // No provider to keep it for: the edit is dropped.
        const QSignalBlocker block(m_keyField);
        m_keyField->clear();
        return;
    }
    // Stored as typed: only the checks trim.
    m_keys->setValue(*account, text);
    const QString stored = storedAPIKey(provider);
    if (stored == m_shownKey)
        return;
    m_shownKey = stored;
    if (m_validationError || !m_lastValidatedKey.isEmpty()) {
        m_validationError.reset();
        m_lastValidatedKey.clear();
    }
    m_modelService->setErrorMessage(std::nullopt);
    clearConversation();
    refresh();
}

void AIProviderSettingsView::pickModel(int index) {
    const QModelIndex row = m_modelPicker->model()->index(index, 0);
    if (!(row.flags() & Qt::ItemIsEnabled))
        return;
    const QString provider = m_userSettings.selectedAIProvider();
    if (!isKnown(provider))
        return;
    writeModel(provider, row.data(idRole).toString());
    refresh();
}

void AIProviderSettingsView::fillProviderField() {
    const QString provider = m_userSettings.selectedAIProvider();
    const QSignalBlocker block(m_keyField);
    m_shownKey = storedAPIKey(provider);
    m_keyField->setText(m_shownKey);
    m_keyField->setPlaceholderText(placeholder(provider));
}

void AIProviderSettingsView::fillModelPicker() {
    const QString provider = m_userSettings.selectedAIProvider();
    auto* model = static_cast<QStandardItemModel*>(m_modelPicker->model());
    const QSignalBlocker block(m_modelPicker);
    const QList<AIModel> models = AIModels::models(provider);
    // Refilled only when the rows differ, so an open list is not pulled from under the pointer.
    if (models != m_listedModels || model->rowCount() == 0) {
        m_listedModels = models;
        model->clear();
        fillRows(model, models);
    }
    const QString chosen = isKnown(provider) ? selectedModel(provider) : QString();
    int current = -1;
    for (int i = 0; i < model->rowCount() && current < 0; ++i) {
        const QStandardItem* item = model->item(i);
        if (!BadgedRow::isSeparator(item) && item->data(idRole).toString() == chosen)
            current = i;
    }
    m_modelPicker->setCurrentIndex(current);
}

namespace {
void fillRows(QStandardItemModel* model, const QList<AIModel>& models) {
    auto add = [&](const QString& text, const QString& id, bool small, bool thinking, bool separator) {
        QList<BadgedRow::Badge> badges;
        if (small)
            badges.append({QStringLiteral("• Small"), Qt::green});
        if (thinking)
            badges.append({QStringLiteral("• Thinking"), QColor(255, 165, 0)});
        QStandardItem* item = separator ? BadgedRow::separator(text) : BadgedRow::item(text, badges);
        item->setData(id, idRole);
        model->appendRow(item);
    };
    if (models.isEmpty())
        add(QStringLiteral("No models available"), QString(), false, false, false);
    for (const AIModel& m : models) {
        if (m.id.startsWith(QLatin1String("__separator__")))
            add(m.displayName, QString(), false, false, true);
        else
            add(m.displayName, m.id, m.isSmall, m.isThinking, false);
    }
}
} // namespace

void AIProviderSettingsView::refresh() {
    const QString provider = m_userSettings.selectedAIProvider();
    {
        const QSignalBlocker block(m_providerPicker);
        m_providerPicker->setCurrentIndex(m_providerPicker->findData(provider));
    }
    // The key may have been changed elsewhere since the pane was drawn.
    const QString stored = storedAPIKey(provider);
    if (stored != m_shownKey && !m_keyField->hasFocus())
        fillProviderField();

    const bool loading = m_modelService->isLoading();
    const std::optional<QString> serviceError = m_modelService->errorMessage();
    if (m_isValidating || loading)
        m_status->showStatus(StatusIndicator::Kind::checking);
    else if (m_validationError)
        m_status->showStatus(StatusIndicator::Kind::failure, *m_validationError);
    else if (serviceError)
        m_status->showStatus(StatusIndicator::Kind::failure, QStringLiteral("Failed to load models"));
    else if (isKeyValid())
        m_status->showStatus(StatusIndicator::Kind::success, QStringLiteral("Valid API Key"));
    else
        m_status->showStatus(StatusIndicator::Kind::none);

    m_validate->setEnabled(!m_isValidating);
    fillModelPicker();
    m_modelPicker->setEnabled(!loading);
    m_refresh->setVisible(hasWellFormedKey(provider));
    m_refresh->setEnabled(!loading);
    m_modelError->setVisible(serviceError.has_value() && !m_validationError);
    m_modelError->setText(serviceError ? QStringLiteral("Error: ") + *serviceError : QString());
    Q_EMIT refreshed();
}
