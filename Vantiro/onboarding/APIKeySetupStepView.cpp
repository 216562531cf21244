#include "onboarding/APIKeySetupStepView.h"

#include "common/UserSettings.h"
#include "common/VTColors.h"
#include "common/ViewStyles.h"
#include "onboarding/OnboardingNavigationView.h"
#include "onboarding/OnboardingSymbols.h"
#include "providers/AIModelService.h"
#include "settings/KeychainKeys.h"
#include "settings/SettingsLinks.h"

#include <VTViewerCore/VTNotificationCenter.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

namespace {

struct ProviderRow {
    const char* value;
    const char* label;
};
constexpr ProviderRow providers[] = {{"openai", "OpenAI"}, {"anthropic", "Anthropic"}, {"gemini", "Gemini"}};

constexpr int symbolSize = 14;
const QString kOpenAIAccount = QStringLiteral("api-key-openai");
const QString kAnthropicAccount = QStringLiteral("api-key-anthropic");
const QString kGeminiAccount = QStringLiteral("api-key-google");
const QString captionStyle = QStringLiteral("font-size: 12px; color: %1;");
const QString secondary = QStringLiteral("rgba(255, 255, 255, 140)");

// The small spinning indicator of a running check, turning only while it is shown.
class BusySpinner final : public QWidget {
public:
    static constexpr std::chrono::milliseconds tick{80};
    explicit BusySpinner(QWidget* parent) : QWidget(parent) {
        setFixedSize(13, 13); // the standard small indicator scaled to 0.8
        setAccessibleName(QStringLiteral("Validating"));
        m_timer.setInterval(tick);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override { m_timer.start(); }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(m_angle);
        for (int i = 0; i < 12; ++i) {
            QColor c(Qt::white);
            c.setAlphaF(0.15 + 0.85 * i / 11.0);
            p.setPen(QPen(c, 1.5, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(0, -3), QPointF(0, -6));
            p.rotate(30);
        }
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

QPushButton* makeHelpLink(const QString& text, QWidget* parent) {
    auto* link = new QPushButton(text, parent);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0;"
                                       " text-decoration: underline; font-size: 12px; color: %1; }"
                                       "QPushButton:focus { border: 1px solid white; }")
                            .arg(secondary));
    return link;
}

QLabel* bold(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold; color: white;"));
    return label;
}

QWidget* row(QLayout* layout, int margin, QWidget* parent) {
    auto* holder = new QWidget(parent);
    layout->setContentsMargins(0, margin, 0, margin);
    holder->setLayout(layout);
    return holder;
}

} // namespace

APIKeySetupStepView::APIKeySetupStepView(UserSettings& settings, AIModelService* modelService, QString helpAddress,
                                         QWidget* parent)
    : QWidget(parent), m_settings(settings), m_modelService(modelService), m_helpAddress(std::move(helpAddress)) {
    m_modelService->setParent(this);
    m_keys = new KeychainKeys(m_settings, {kOpenAIAccount, kAnthropicAccount, kGeminiAccount}, this);
    connect(m_keys, &KeychainKeys::loaded, this, [this] {
        m_openaiKey = m_keys->value(kOpenAIAccount);
        m_anthropicKey = m_keys->value(kAnthropicAccount);
        m_geminiKey = m_keys->value(kGeminiAccount);
        keyChanged();
    });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch();

    // Header: the title and the status of the key.
    auto* header = new QHBoxLayout;
    header->addWidget(bold(QStringLiteral("AI Provider"), this));
    header->addStretch();
    auto* status = new QHBoxLayout;
    status->setSpacing(4);
    m_spinner = new BusySpinner(this);
    m_statusIcon = new QLabel(this);
    m_statusText = new QLabel(this);
    m_statusHelp = makeHelpLink(helpLinkText, this);
    status->addWidget(m_spinner);
    status->addWidget(m_statusIcon);
    status->addWidget(m_statusText);
    status->addWidget(m_statusHelp);
    header->addLayout(status);
    column->addWidget(row(header, 8, this));
    column->addWidget(new VTDivider(this));

    auto* providerRow = new QHBoxLayout;
    auto* providerLabel = new QLabel(QStringLiteral("Provider"), this);
    providerLabel->setStyleSheet(QStringLiteral("font-size: 20px; color: white;"));
    providerRow->addWidget(providerLabel);
    providerRow->addStretch();
    m_picker = new QComboBox(this);
    nameComboByLabel(*m_picker, QStringLiteral("Provider"));
    DarkScheme::styleCombo(*m_picker);
    for (const ProviderRow& p : providers)
        m_picker->addItem(QString::fromLatin1(p.label), QString::fromLatin1(p.value));
    providerLabel->setBuddy(m_picker);
    providerRow->addWidget(m_picker);
    column->addWidget(row(providerRow, 8, this));
    column->addWidget(new VTDivider(this));

    auto* keyRow = new QHBoxLayout;
    keyRow->setSpacing(44);
    auto* keyLabel = bold(QStringLiteral("API Key"), this);
    keyLabel->setFixedWidth(120);
    keyLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    keyRow->addWidget(keyLabel, 0, Qt::AlignTop);
    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    m_keyField = new QLineEdit(this);
    m_keyField->setEchoMode(QLineEdit::Password);
    m_keyField->setAccessibleName(QStringLiteral("API Key"));
    m_keyField->setMinimumWidth(260);
    keyLabel->setBuddy(m_keyField);
    right->addWidget(m_keyField);
    auto* links = new QHBoxLayout;
    m_help = makeHelpLink(helpLinkText, this);
    links->addWidget(m_help);
    links->addStretch();
    right->addLayout(links);
    keyRow->addLayout(right, 1);
    column->addWidget(row(keyRow, 8, this));
    column->addWidget(new VTDivider(this));

    auto* noteLabel = new QLabel(note, this);
    noteLabel->setWordWrap(true);
    noteLabel->setStyleSheet(captionStyle.arg(secondary) + QStringLiteral(" font-style: italic;"));
    noteLabel->setContentsMargins(0, 16, 0, 16);
    column->addWidget(noteLabel);
    column->addStretch();

    connect(m_picker, &QComboBox::activated, this,
            [this](int index) { setSelectedProvider(m_picker->itemData(index).toString()); });
    connect(m_keyField, &QLineEdit::textEdited, this, &APIKeySetupStepView::setCurrentKey);
    connect(m_help, &QPushButton::clicked, this, &APIKeySetupStepView::openAPIKeyHelp);
    connect(m_statusHelp, &QPushButton::clicked, this, &APIKeySetupStepView::openAPIKeyHelp);

    // Listened to for as long as the page lives, whether or not this step is shown.
    VTNotificationCenter::defaultCenter().addObserver(
        OnboardingNotifications::performAPIKeyValidation, this,
        [this](const VTNotification&) { answerValidationRequest(QPointer<APIKeySetupStepView>(this)); });
    refresh();
}

QString APIKeySetupStepView::placeholder(const QString& provider) {
    if (provider == QLatin1String("openai"))
        return QStringLiteral("sk-...");
    if (provider == QLatin1String("anthropic"))
        return QStringLiteral("sk-ant-...");
    if (provider == QLatin1String("gemini"))
        return QStringLiteral("AI...");
    return QStringLiteral("Enter API key");
}

void APIKeySetupStepView::appear() {
    loadStoredValues();
}

void APIKeySetupStepView::loadStoredValues() {
    const QString stored = m_settings.selectedAIProvider();
    if (stored != m_selectedProvider)
        setSelectedProvider(stored);
    keyChanged();
    m_keys->reload();
}

QString* APIKeySetupStepView::keyFieldFor(const QString& provider) {
    if (provider == QLatin1String("openai"))
        return &m_openaiKey;
    if (provider == QLatin1String("anthropic"))
        return &m_anthropicKey;
    if (provider == QLatin1String("gemini"))
        return &m_geminiKey;
    return nullptr;
}

QString APIKeySetupStepView::currentKey() const {
    QString* field = const_cast<APIKeySetupStepView*>(this)->keyFieldFor(m_selectedProvider);
    return field ? *field : QString();
}

void APIKeySetupStepView::setSelectedProvider(const QString& provider) {
    m_selectedProvider = provider;
    m_settings.setSelectedAIProvider(provider);
    setValidationError(std::nullopt);
    refresh();
    VTNotificationCenter::defaultCenter().post(OnboardingNotifications::apiKeyValidationChanged);
}

void APIKeySetupStepView::setCurrentKey(const QString& key) {
    QString* field = keyFieldFor(m_selectedProvider);
    if (!field) {
        refresh(); // an unknown provider has no key field: the edit is dropped
        return;
    }
    *field = key;
    const std::optional<QString> account = UserSettings::apiKeyAccount(m_selectedProvider);
    // Stored as typed: the form check trims, the stored key does not.
    m_keys->setValue(*account, key);
    keyChanged();
}

void APIKeySetupStepView::keyChanged() {
    setValidationError(std::nullopt);
    refresh();
    VTNotificationCenter::defaultCenter().post(OnboardingNotifications::apiKeyValidationChanged);
}

void APIKeySetupStepView::setValidationError(std::optional<QString> error) {
    m_validationError = std::move(error);
    refresh();
}

void APIKeySetupStepView::setValidating(bool validating) {
    m_isValidating = validating;
    refresh();
}

QString APIKeySetupStepView::statusText() const {
    return m_statusText->isHidden() ? QString() : m_statusText->text();
}

void APIKeySetupStepView::refresh() {
    const int index = m_picker->findData(m_selectedProvider);
    if (m_picker->currentIndex() != index)
        m_picker->setCurrentIndex(index);
    m_keyField->setPlaceholderText(placeholder(m_selectedProvider));
    if (m_keyField->text() != currentKey())
        m_keyField->setText(currentKey());

    m_spinner->setVisible(m_isValidating);
    m_statusIcon->setVisible(!m_isValidating && (m_validationError || hasWellFormedKey()));
    m_statusText->setVisible(!m_isValidating ? bool(m_validationError) || hasWellFormedKey() : true);
    m_statusHelp->setVisible(!m_isValidating && !m_validationError && !hasWellFormedKey());
    if (m_isValidating) {
        m_statusText->setText(QStringLiteral("Validating..."));
        m_statusText->setStyleSheet(captionStyle.arg(secondary));
    } else if (m_validationError) {
        m_statusIcon->setPixmap(
            OnboardingSymbols::pixmap(QStringLiteral("exclamationmark.circle.fill"), symbolSize, Qt::red));
        m_statusText->setText(*m_validationError);
        m_statusText->setStyleSheet(captionStyle.arg(QStringLiteral("red")));
    } else if (hasWellFormedKey()) {
        m_statusIcon->setPixmap(
            OnboardingSymbols::pixmap(QStringLiteral("checkmark.circle.fill"), symbolSize, VTColors::teal()));
        m_statusText->setText(QStringLiteral("Configured"));
        m_statusText->setStyleSheet(captionStyle.arg(VTColors::teal().name()));
    }
    m_statusText->setAccessibleName(m_statusText->text());
}

QCoro::Task<bool> APIKeySetupStepView::validateKey() {
    QPointer<APIKeySetupStepView> self(this);
    if (m_keys->isReading()) {
        // The check is under way from the press on, also while the stored key is still read.
        setValidating(true);
        auto arrival = qCoro(m_keys, &KeychainKeys::loaded);
        co_await arrival;
        if (!self)
            co_return false;
    }
    const QString key = currentKey();
    const QString provider = m_selectedProvider;
    if (!isWellFormedAPIKey(key, provider)) {
        setValidating(false);
        setValidationError(malformedKeyMessage(key, provider));
        co_return false;
    }
    setValidating(true);
    setValidationError(std::nullopt);
    QCoro::Task<void> load = m_modelService->loadModels(provider, key);
    co_await load;
    if (!self)
        co_return false;
    const bool fetched = !m_modelService->errorMessage().has_value();
    setValidationError(fetched ? std::nullopt : std::optional<QString>(validationFailed));
    setValidating(false);
    co_return fetched;
}

QCoro::Task<> APIKeySetupStepView::answerValidationRequest(QPointer<APIKeySetupStepView> self) {
    if (!self)
        co_return;
    QCoro::Task<bool> check = self->validateKey();
    const bool valid = co_await check;
    if (!self)
        co_return; // the page went while the check ran
    VTNotificationCenter::defaultCenter().post(OnboardingNotifications::apiKeyValidationCompleted, {},
                                               {{QStringLiteral("isValid"), valid}});
}

void APIKeySetupStepView::openAPIKeyHelp() {
    SettingsLinks::open(m_helpAddress);
}
