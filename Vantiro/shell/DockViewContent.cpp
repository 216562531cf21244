/*
 * Shows a page with a greeting and a shortcut hint beside a card of links. render() rebuilds both
 * texts from the settings, the user and m_currentTime; it runs when the user is set, when one of
 * the two followed keys changes, when the page is shown and at each timeout. The timer is started
 * on showing and stopped on hiding, and aims at the next full hour, where the greeting may change.
 * Clicks on a link's icon or label both end in SocialLink::open().
 */
#include "shell/DockViewContent.h"

#include "common/UserSettings.h"
#include "common/VTColors.h"

#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The product's pages, fixed when the program is built.
const struct {
    const char* icon;
    const char* text;
    const char* url;
} linkRows[] = {
    {"x-logo", "Updates & launches", VANTIRO_LINK_X},
    {"slack-logo", "Community & discussions", VANTIRO_LINK_COMMUNITY},
    {"notion-logo", "Manual & how-tos", VANTIRO_LINK_MANUAL},
    {"yt-logo", "Feature demos", VANTIRO_LINK_DEMOS},
};

// A character that is neither letter nor digit starts a new word: "caps-LOCK" becomes "Caps-Lock",
// while "f5" becomes "F5".
QString capitalised(const QString& word) {
    QString out;
    out.reserve(word.size());
    bool startOfWord = true;
    for (const QChar c : word) {
        out += startOfWord ? c.toUpper() : c.toLower();
        startOfWord = !c.isLetterOrNumber();
    }
    return out;
}

QString colourCss(const QColor& c) {
    return c.name(QColor::HexRgb);
}
} // namespace

InfoCard::InfoCard(double width, QWidget* parent) : QFrame(parent) {
    setFixedSize(qRound(width), height);
    m_content = new QVBoxLayout(this);
    m_content->setContentsMargins(24, 24, 24, 24);
}

void InfoCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(VTColors::teal(), 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

SocialLink::SocialLink(const QString& icon, const QString& text, const QString& url, QWidget* parent)
    : QWidget(parent), m_text(text), m_url(url) {
    // The address is opened through a replaceable function; open() checks it first, so a
    // replacement gets only what passed.
    opener = [](const QUrl& address) { return QDesktopServices::openUrl(address); };
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* image = new QToolButton(this);
    image->setObjectName(QStringLiteral("icon"));
    image->setAutoRaise(true);
    image->setIcon(QIcon(vtImage(icon)));
    image->setIconSize(QSize(24, 24));
    // Room for a focus ring around the icon.
    image->setFixedSize(24 + 6, 24 + 6);
    // In the text colour of the page, which stands out from its ground under any palette.
    image->setStyleSheet(QStringLiteral("QToolButton { border: 2px solid transparent; border-radius: 6px; padding: 0; }"
                                        "QToolButton:focus { border: 2px solid palette(window-text); }"));
    image->setCursor(Qt::PointingHandCursor);
    image->setAccessibleName(text);
    image->setToolTip(text);
    connect(image, &QToolButton::clicked, this, &SocialLink::open);
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("text"));
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setCursor(Qt::PointingHandCursor);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(VTColors::teal())));
    row->addWidget(image);
    row->addWidget(label);
    row->addStretch(1);
    // The label opens the address too.
    struct Clicks : QObject {
        SocialLink* link;
        explicit Clicks(SocialLink* l) : QObject(l), link(l) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::MouseButtonRelease &&
                static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                link->open();
                return true;
            }
            return false;
        }
    };
    // The filter is a child of the link and is deleted with it, so its bare pointer back cannot
    // outlive the link.
    label->installEventFilter(new Clicks(this));
}

void SocialLink::open() const {
    const QUrl address(m_url, QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    if (address.isValid() && !address.host().isEmpty() && (scheme == "https" || scheme == "http") && opener)
        opener(address);
}

DockViewContent::DockViewContent(UserSettings& userSettings, Defaults& defaults, QWidget* parent)
    : QWidget(parent), m_userSettings(userSettings), m_currentTime(Clock::shared().now()) {
    // Waits run up to an hour, and a coarse timer may be off by some percent of that; a precise
    // one does not fire ahead of its interval.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_currentTime = Clock::shared().now();
        startTimer();
        render();
    });
    // The settings store announces nothing itself: follow its two keys in the user defaults.
    connect(&defaults, &Defaults::changed, this, [this](const QString& key) {
        // Queued, so that whoever writes the key finishes first and render() reads the settings
        // afterwards.
        if (key == QLatin1String("userName") || key == QLatin1String("voiceShortcut"))
            QMetaObject::invokeMethod(this, &DockViewContent::render, Qt::QueuedConnection);
    });

    auto* outer = new QVBoxLayout(this);
    auto* row = new QHBoxLayout();
    row->setSpacing(24);
    outer->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    auto* texts = new QWidget(this);
    texts->setFixedWidth(220);
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    m_greeting = new QLabel(texts);
    m_greeting->setObjectName(QStringLiteral("greeting"));
    m_greeting->setTextFormat(Qt::PlainText);
    m_greeting->setWordWrap(true);
    m_greeting->setFixedWidth(220);
    QFont big;
    big.setPixelSize(32);
    big.setBold(true);
    m_greeting->setFont(big);
    m_greeting->setStyleSheet(QStringLiteral("color: white;"));
    m_help = new QLabel(texts);
    m_help->setObjectName(QStringLiteral("help"));
    m_help->setTextFormat(Qt::PlainText);
    m_help->setWordWrap(true);
    m_help->setFixedWidth(220);
    m_help->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(colourCss(VTColors::greyTint())));
    column->addWidget(m_greeting);
    column->addWidget(m_help);

    auto* card = new InfoCard(300, this);
    auto* title = new QLabel(QStringLiteral("Follow us"), card);
    QFont titleFont;
    titleFont.setPixelSize(17);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(VTColors::greyTint())));
    card->content()->setSpacing(24);
    card->content()->addWidget(title);
    auto* rows = new QVBoxLayout();
    rows->setSpacing(20);
    for (const auto& link : linkRows)
        rows->addWidget(new SocialLink(QString::fromLatin1(link.icon), QString::fromUtf8(link.text),
                                       QString::fromLatin1(link.url), card));
    card->content()->addLayout(rows);
    card->content()->addStretch(1);

    row->addStretch(1);
    row->addWidget(texts, 0, Qt::AlignVCenter);
    row->addWidget(card, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // Fills the labels for the first time; no timer is started yet, since showEvent() does that.
    render();
}

void DockViewContent::setUser(std::optional<Corvale::User> user) {
    // An empty optional is accepted: the name then comes from the settings or falls back to
    // "User".
    m_user = std::move(user);
    render();
}

QString DockViewContent::greeting(const QDateTime& time) {
    // The hour is taken in local time: 11:59 is still morning, 12:00 and 16:59 are afternoon,
    // 17:00 is evening, and 00:30 counts as morning again.
    const int hour = time.toLocalTime().time().hour();
    if (hour < 12)
        return QStringLiteral("Good morning");
    if (hour < 17)
        return QStringLiteral("Good afternoon");
    return QStringLiteral("Good evening");
}

QString DockViewContent::userDisplayName() const {
    // The stored name wins over the user's own, and an empty name in either place passes to the
    // next choice.
    const QString stored = m_userSettings.userName();
    if (!stored.isEmpty())
        return stored;
    if (m_user && m_user->name() && !m_user->name()->isEmpty())
        return *m_user->name();
    return QStringLiteral("User");
}

QString DockViewContent::keyDisplayName(const QString& word) {
    const QString lower = word.toLower();
    static const QHash<QString, QString> names = {
        {"fn", "Fn"},
        {"rightshift", "Right Shift"},
        {"rightctrl", "Right Control"},
        {"rightopt", "Right Option"},
        {"rightcmd", "Right Command"},
        {"control", "⌃"},
        {"ctrl", "⌃"},
        {"option", "⌥"},
        {"alt", "⌥"},
        {"command", "⌘"},
        {"cmd", "⌘"},
        {"shift", "⇧"},
    };
    // The lookup ignores case, so "RightCmd" gives "Right Command"; a word not listed is only
    // capitalised, as "space" to "Space".
    const auto it = names.constFind(lower);
    return it != names.constEnd() ? *it : capitalised(word);
}

QString DockViewContent::helpText() const {
    // With "rightopt" the text begins "Press and hold Right Option key to activate VT"; the globe
    // sign is added for fn alone, in whatever case it is stored.
    const QString key = m_userSettings.voiceShortcut();
    const QString first = QStringLiteral("Press and hold ") + keyDisplayName(key) +
                          (key.toLower() == QLatin1String("fn") ? QStringLiteral(" (🌐) key to activate VT")
                                                                : QStringLiteral(" key to activate VT"));
    return first + QStringLiteral(". When you release the key, VT will respond accordingly") + QStringLiteral("\n\n") +
           QStringLiteral("Vantiro can make mistakes. Please double-check responses.");
}

int DockViewContent::secondsUntilNextHour() const {
    const QDateTime local = m_currentTime.toLocalTime();
    // The hour is added before the minutes are cut off, so the date carries over by itself: 23:40
    // becomes 00:40 of the next day and then 00:00. From 10:20:15 it goes to 11:20:15, then
    // 11:00:00, which is 2385 seconds away.
    const QDateTime later = local.addSecs(3600);
    if (!later.isValid())
        return 3600;
    QDateTime startOfHour(later.date(), QTime(later.time().hour(), 0), later.timeZone());
    // A time-zone change can leave no such local time; the wait is then a plain hour.
    if (!startOfHour.isValid())
        startOfHour = later;
    return static_cast<int>(local.secsTo(startOfHour));
}

void DockViewContent::startTimer() {
    m_timer.stop();
    m_timer.start(std::max(0, secondsUntilNextHour()) * 1000);
}

QList<SocialLink*> DockViewContent::links() const {
    // The links sit inside the card, not directly under the page; findChildren() searches all
    // levels by default. They stay owned by their parent widget.
    return findChildren<SocialLink*>();
}

void DockViewContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A page kept while hidden would otherwise greet with the hour it was made in.
    m_currentTime = Clock::shared().now();
    render();
    // Comes after the clock is read, because the wait is reckoned from m_currentTime.
    startTimer();
}

void DockViewContent::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer.stop();
}

void DockViewContent::render() {
    // The clock is not read here, so a caller that needs the present hour must set m_currentTime
    // first.
    m_greeting->setText(greeting() + QStringLiteral(", ") + userDisplayName());
    m_help->setText(helpText());
}
