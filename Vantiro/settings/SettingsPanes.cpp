/*
 * Builds four settings panes from Qt widgets laid out in their constructors. The name, info and
 * persona fields are filled from the user settings first and connected afterwards, so loading
 * writes nothing back and later text changes are stored without a save step. The launch switch
 * instead treats the login item as the truth: clicks go to it, and a timer copies its state back.
 * The settings and the login item are used by reference and must outlive the panes.
 */
#include "settings/SettingsPanes.h"

#include "settings/SettingsLinks.h"
#include "settings/SettingsWidgets.h"

#include "common/TextLimitModifier.h"
#include "common/UserSettings.h"
#include "common/VTColors.h"
#include "common/ViewStyles.h"

#include "platform/LoginItem.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace SettingsWidgets;

// The first refresh shows the real state at once instead of at the first tick. The handler listens
// to clicked() because setChecked() does not emit it, so the timer's updates cannot come back as
// user requests.
GeneralView::GeneralView(LoginItem& loginItem, QWidget* parent)
    : QWidget(parent), m_loginItem(loginItem), m_switch(new SwitchBox({}, this)), m_timer(new QTimer(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new VTDivider(this));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 4, 0, 4);
    auto* title = new QLabel(QStringLiteral("Launch at Login"), this);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    title->setFont(font);
    row->addWidget(title);
    row->addStretch(1);
    m_switch->setAccessibleName(QStringLiteral("Launch at Login"));
    row->addWidget(m_switch);
    layout->addLayout(row);
    layout->addWidget(new VTDivider(this));
    layout->addStretch(1);
    refresh();
    connect(m_switch, &QCheckBox::clicked, this, [this](bool on) { setLaunchAtLogin(on); });
    connect(m_timer, &QTimer::timeout, this, &GeneralView::refresh);
    m_timer->start(refreshIntervalMs);
}

// Any status other than enabled shows as off.
bool GeneralView::launchAtLoginEnabled() const {
    return m_loginItem.status() == LoginItem::Status::enabled;
}

// Does not set the switch itself, so after a failed call the clicked position can stay visible for
// up to about a second.
void GeneralView::setLaunchAtLogin(bool on) {
    try {
        if (on)
            m_loginItem.registerItem();
        else
            m_loginItem.unregisterItem();
    } catch (const LoginItemError&) {
        // Dropped on purpose: the switch follows the real state at the next tick.
    }
}

// setChecked() emits toggled() when the state changes; the blocker keeps a polled update silent
// and lifts at the end of the scope.
void GeneralView::refresh() {
    const QSignalBlocker block(m_switch);
    m_switch->setChecked(launchAtLoginEnabled());
}

namespace {
// An empty note leaves out the footnote, as for Name, so the column holds just its title.
QWidget* leftColumn(const QString& title, const QString& note, QWidget* parent) {
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(sectionLabel(title, column));
    if (!note.isEmpty())
        layout->addWidget(footnote(note, column));
    return column;
}
} // namespace

PersonalizationView::PersonalizationView(UserSettings& settings, QWidget* parent)
    : QWidget(parent), m_name(new QLineEdit(this)), m_info(new QPlainTextEdit(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    m_name->setText(settings.userName());
    m_name->setFixedWidth(300);
    m_name->setAccessibleName(QStringLiteral("Name"));
    new TextLimitModifier(m_name, 30, true, true);
    InputFieldStyle::apply(*m_name);
    m_info->setPlainText(settings.profile());
    m_info->setFixedSize(300, 200);
    // Tab moves on to the next field instead of entering a tab character, so the keyboard can
    // leave the editor.
    m_info->setTabChangesFocus(true);
    m_info->setAccessibleName(QStringLiteral("Info"));
    new TextLimitModifier(m_info, 50, true, true);
    InputFieldStyle::apply(*m_info);
    // With the view as context, the connection ends when the view does, so the lambda is not
    // called on a destroyed pane.
    connect(m_name, &QLineEdit::textChanged, this, [this, &settings] { settings.setUserName(m_name->text()); });
    connect(m_info, &QPlainTextEdit::textChanged, this,
            [this, &settings] { settings.setProfile(m_info->toPlainText()); });
    layout->addLayout(row(leftColumn(QStringLiteral("Name"), {}, this), m_name));
    layout->addWidget(new VTDivider(this));
    layout->addLayout(
        row(leftColumn(QStringLiteral("Info"), QStringLiteral("Information to contextualize your responses."), this),
            m_info));
    layout->addStretch(1);
}

PersonaView::PersonaView(UserSettings& settings, QWidget* parent)
    : QWidget(parent), m_editor(new QPlainTextEdit(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    m_editor->setPlainText(settings.persona());
    m_editor->setTabChangesFocus(true);
    m_editor->setAccessibleName(QStringLiteral("Persona"));
    new TextLimitModifier(m_editor, 50, true, true);
    m_editor->setFixedSize(300, 300);
    InputFieldStyle::apply(*m_editor);
    connect(m_editor, &QPlainTextEdit::textChanged, this,
            [this, &settings] { settings.setPersona(m_editor->toPlainText()); });
    // Top alignment keeps the short title column level with the upper edge of the 300-pixel-high
    // editor.
    auto* line = new QHBoxLayout;
    line->addWidget(
        leftColumn(QStringLiteral("Persona"), QStringLiteral("The role, tone and style you want VT to adapt"), this), 0,
        Qt::AlignTop);
    line->addStretch(1);
    line->addWidget(m_editor, 0, Qt::AlignTop);
    layout->addLayout(line);
    layout->addStretch(1);
}

AboutView::AboutView(QWidget* parent) : QWidget(parent) {
    // Read once, so the application's version must be set before this pane is built for it to show
    // here.
    m_appVersion = QCoreApplication::applicationVersion();
    if (m_appVersion.isEmpty())
        m_appVersion = QStringLiteral("1.0.0");
    auto* layout = new QVBoxLayout(this);
    // Enlarges the text by a quarter, so a 10-point font becomes 12.5 points, and gives the links
    // and the version row the same vertical margins.
    auto rowStyle = [](QWidget* w) {
        QFont font = w->font();
        font.setPointSizeF(font.pointSizeF() * 1.25);
        w->setFont(font);
        w->setContentsMargins(0, 6, 0, 6);
    };
    layout->addWidget(new VTDivider(this));
    // Holds functions rather than strings, so an address is looked up at the click and not while
    // the pane is built.
    const struct {
        const char* title;
        QString (*address)();
    } links[] = {{"Help centre", &SettingsLinks::helpURL},
                 {"Terms of Use", &SettingsLinks::termsURL},
                 {"Privacy Policy", &SettingsLinks::privacyURL}};
    for (const auto& link : links) {
        auto* button = new QPushButton(QString::fromLatin1(link.title), this);
        button->setFlat(true);
        button->setAccessibleName(QString::fromLatin1(link.title));
        // The transparent 2-pixel border reserves the room the focus ring needs, so the text does
        // not shift on focus. One arg() call fills both %1 places with the same teal.
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-align: left; border: 2px solid transparent;"
                                             " border-radius: 4px; } QPushButton:focus { border-color: %1; }")
                                  .arg(VTColors::teal().name()));
        rowStyle(button);
        // Copied out because the links array is local to the constructor and the click comes
        // later. With an empty address open() returns false and the click does nothing.
        auto address = link.address;
        connect(button, &QPushButton::clicked, this, [address] { SettingsLinks::open(address()); });
        layout->addWidget(button);
        layout->addWidget(new VTDivider(this));
    }
    auto* version = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Version"), this);
    label->setStyleSheet(QStringLiteral("color: white;"));
    rowStyle(label);
    auto* number = new QLabel(m_appVersion, this);
    number->setObjectName(QStringLiteral("appVersion"));
    number->setForegroundRole(QPalette::PlaceholderText);
    // The number alone would be read out without its label, so the accessible name joins them, as
    // in "Version 1.0.0".
    number->setAccessibleName(QStringLiteral("Version ") + m_appVersion);
    rowStyle(number);
    version->addWidget(label);
    version->addStretch(1);
    version->addWidget(number);
    layout->addLayout(version);
    layout->addWidget(new VTDivider(this));
    layout->addStretch(1);
}
