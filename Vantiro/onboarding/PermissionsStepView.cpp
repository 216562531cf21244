/*
 * Shows the permission rows of the onboarding and keeps them in line with the system's answers. A
 * row turns a status into its button's text and enabled state and reports clicks through a
 * callback. The step creates the rows before it has a permission manager; appear() creates that
 * manager, connects its change signal to refreshRows() and tries to register the login item. From
 * then on status flows from the manager to the rows, and clicks flow back as requests.
 */
#include "onboarding/PermissionsStepView.h"

#include "onboarding/OnboardingSymbols.h"

#include "platform/LoginItem.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int symbolSize = 25;
} // namespace

QString PermissionRowView::title(PermissionType permission) {
    return permission.title();
}

QString PermissionRowView::description(PermissionType permission) {
    switch (permission.value()) {
    case PermissionType::voiceControl:
        return QStringLiteral("Voice Control allows you to control your Mac using your voice.");
    case PermissionType::keyboardShortcut:
        return QStringLiteral("Keyboard Shortcut allows you to set a custom shortcut to trigger actions.");
    case PermissionType::microphone:
        return QStringLiteral("Allows me to hear you.");
    case PermissionType::accessibility:
        return QStringLiteral("Allows me to work with you on your apps.");
    case PermissionType::speechRecognition:
        return QStringLiteral("Allows me to understand what you said.");
    }
    // A value outside the cases gives an empty description.
    return {};
}

// These names have to match the ones OnboardingSymbols::pixmap() compares with, character for
// character; an unmatched name gives an empty pixmap and a blank icon.
QString PermissionRowView::symbol(PermissionType permission) {
    switch (permission.value()) {
    case PermissionType::voiceControl:
        return QStringLiteral("waveform.circle");
    case PermissionType::keyboardShortcut:
        return QStringLiteral("keyboard");
    case PermissionType::microphone:
        return QStringLiteral("microphone.fill");
    case PermissionType::accessibility:
        return QStringLiteral("person.fill");
    case PermissionType::speechRecognition:
        return QStringLiteral("person.wave.2.fill");
    }
    return {};
}

// Restricted and undetermined share the text "Grant Access". A denied permission reads "Open
// Settings", yet a click runs the same callback in both cases; the row does not tell them apart.
QString PermissionRowView::buttonText(PermissionStatus status) {
    switch (status) {
    case PermissionStatus::authorized:
        return QStringLiteral("Granted");
    case PermissionStatus::denied:
        return QStringLiteral("Open Settings");
    case PermissionStatus::restricted:
    case PermissionStatus::notDetermined:
        break;
    }
    return QStringLiteral("Grant Access");
}

PermissionRowView::PermissionRowView(PermissionType permission, PermissionStatus status,
                                     std::function<void()> onRequestPermission, QWidget* parent)
    : QWidget(parent), m_permission(permission), m_status(status),
      m_onRequestPermission(std::move(onRequestPermission)) {
    setAccessibleName(title(permission));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 128, 0);
    auto* line = new QHBoxLayout;
    line->setSpacing(16);
    auto* icon = new QLabel(this);
    icon->setPixmap(OnboardingSymbols::pixmap(symbol(permission), symbolSize, Qt::white));
    // Fixed so that the texts of all rows start at the same x, whatever the icon holds.
    icon->setFixedSize(symbolSize, symbolSize);
    line->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    auto* titleLabel = new QLabel(title(permission), this);
    titleLabel->setStyleSheet(QStringLiteral("font-size: 22px; color: white;"));
    auto* descriptionLabel = new QLabel(description(permission), this);
    descriptionLabel->setStyleSheet(QStringLiteral("font-size: 20px; color: rgba(255, 255, 255, 140);"));
    descriptionLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    texts->addWidget(descriptionLabel);
    line->addLayout(texts, 1);
    m_button = new QPushButton(this);
    line->addWidget(m_button);
    column->addLayout(line);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: white;"));
    // The effect fades the divider alone, and setGraphicsEffect() makes the divider its owner.
    auto* fade = new QGraphicsOpacityEffect(divider);
    fade->setOpacity(0.7);
    divider->setGraphicsEffect(fade);
    auto* inset = new QHBoxLayout;
    // Starts the divider close to the texts, which begin at 25 for the symbol plus 16 spacing, 41
    // in all.
    inset->setContentsMargins(40, 0, 0, 0);
    inset->addWidget(divider);
    column->addLayout(inset);
    connect(m_button, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a row built without a callback ignores clicks.
        if (m_onRequestPermission)
            m_onRequestPermission();
    });
    // Last, because it writes to m_button, which must exist by then. It gives the button its first
    // text, state and accessible name.
    setStatus(status);
}

// Sets everything that depends on the status in one place. Authorized disables the button, since
// nothing is left to ask for; the other statuses leave it clickable, and a permission that is
// later withdrawn enables it again.
void PermissionRowView::setStatus(PermissionStatus status) {
    m_status = status;
    m_button->setText(buttonText(status));
    m_button->setEnabled(status != PermissionStatus::authorized);
    // The button says which permission it is for; its label alone says only what it does.
    m_button->setAccessibleName(QStringLiteral("%1: %2").arg(title(m_permission), buttonText(status)));
}

// A null login item is kept as null and resolved in appear(). One that is passed in is not owned
// and must still exist when appear() runs.
PermissionsStepView::PermissionsStepView(LoginItem* loginItem, QWidget* parent)
    : QWidget(parent), m_loginItem(loginItem) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(24);
    column->addStretch();
    for (PermissionType type :
         {PermissionType::microphone, PermissionType::speechRecognition, PermissionType::accessibility}) {
        // No manager exists yet, so rows start as undetermined. The callback looks the manager up
        // when clicked, and a click before appear() does nothing.
        auto* row = new PermissionRowView(type, PermissionType::PermissionStatus::notDetermined, [this, type] {
            if (m_permissionManager)
                m_permissionManager->requestPermission(type);
        });
        row->setParent(this);
        m_rows.append(row);
        column->addWidget(row);
    }
    column->addStretch();
}

PermissionsStepView::~PermissionsStepView() = default;

// May be called again: the manager and its connection are made once, while the check and the login
// item registration are repeated.
void PermissionsStepView::appear() {
    if (!m_permissionManager) {
        // Created once for the life of the step; its timer stops when it goes.
        m_permissionManager = std::make_unique<PermissionManager>();
        connect(m_permissionManager.get(), &PermissionManager::permissionStatusChanged, this,
                &PermissionsStepView::refreshRows);
    }
    m_permissionManager->checkAllPermissions();
    // Called directly as well, so the rows leave their initial status even if the check emits no
    // change signal.
    refreshRows();
    LoginItem& item = m_loginItem ? *m_loginItem : LoginItem::mainApp();
    // An item that is already enabled is not registered again. Just LoginItemError is caught;
    // other exceptions reach the caller.
    if (item.status() != LoginItem::Status::enabled) {
        try {
            item.registerItem();
        } catch (const LoginItemError&) {
            // A refused registration changes nothing here; the General pane shows the switch as off.
        }
    }
}

// Needs the manager. Both ways in, appear() and the manager's own signal, come after its creation.
void PermissionsStepView::refreshRows() {
    for (PermissionRowView* row : m_rows)
        row->setStatus(m_permissionManager->status(row->permission()));
}
