/*
 * Fetches an RSS feed, picks the highest version it lists and, if that is above the running one,
 * offers to open its web page. check() does the fetching and deciding and turns a failed step into
 * a result with a message; runCheck() wraps it with the presenter's dialogs and emits
 * checkFinished at the end. Both are coroutines that give control back to the event loop while
 * they wait, so m_checking keeps a second check from starting meanwhile. UpdateManager owns the
 * process-wide updater and builds it on first use.
 */
#include "shell/Updater.h"

#include "platform/Console.h"
#include "platform/Defaults.h"
#include "platform/HttpClient.h"

#include "VantiroVersion.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QVersionNumber>
#include <QXmlStreamReader>

#include <qcoro/qcorosignal.h>

#include <stdexcept>

const QString Updater::feedKey = QStringLiteral("Vantiro.UpdateFeedURL");

namespace {
constexpr std::chrono::seconds feedTimeout{30};
// 2 MiB, or 2,097,152 bytes. A longer body comes back marked as truncated, and check() refuses it
// rather than parse a part.
constexpr qint64 maximumFeedSize = 2 * 1024 * 1024;

// Applied to the feed's address and to the release page alike. A host is required, so a relative
// link such as "/download" fails, as do "file:" and other schemes.
bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

UpdateCheckResult failure(QString message) {
    return {UpdateCheckResult::Outcome::failed, {}, {}, std::move(message)};
}

// A release's version as feeds write it: "1.2", "1.2.0.0" and "v1.2" are all 1.2 (the leading "v" of
// a tag is dropped, and so are trailing zero parts, which name the same version).
struct VersionText {
    bool valid = false;
    QVersionNumber number;
    QString text;
};
// Gives a comparable number and the text to show: " v1.2.0 " becomes number 1.2 and text "1.2.0".
// Text that does not begin with a number is not valid.
VersionText readVersion(QString text) {
    text = text.trimmed();
    // The "v" goes only when a digit follows, so a word such as "version" is left whole and then
    // fails to parse.
    if (text.size() > 1 && (text[0] == QLatin1Char('v') || text[0] == QLatin1Char('V')) && text[1].isDigit())
        text.remove(0, 1);
    const QVersionNumber number = QVersionNumber::fromString(text);
    // QVersionNumber ranks 1.2 below 1.2.0, so without normalizing, the same release written two
    // ways would look like an update. Validity is tested before that, because normalizing "0.0"
    // leaves a null number.
    return {!number.isNull(), number.normalized(), text};
}

struct Release {
    QVersionNumber number;
    QString version;
    QString link;
};

// Items of an RSS feed with their version: an element or enclosure attribute named
// "shortVersionString" or "version" (in any namespace), else the first version in the title.
std::optional<std::vector<Release>> readFeed(const QByteArray& body) {
    // At least one dot is needed: "Vantiro 2 build 1.4.1" yields 1.4.1, and a lone "2" is passed
    // over.
    static const QRegularExpression versionInText(QStringLiteral(R"((\d+(?:\.\d+)+))"));
    QXmlStreamReader xml(body);
    std::vector<Release> releases;
    // Tells a feed from other well-formed XML, which would parse without error yet hold no
    // channel.
    bool sawChannel = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("channel"))
            sawChannel = true;
        if (xml.name() != QLatin1String("item"))
            continue;
        QString title, link, version, shortVersion;
        // Consumes the item up to its end tag. A parse error also makes atEnd() true, so broken
        // XML ends both loops.
        while (!xml.atEnd() && !(xml.isEndElement() && xml.name() == QLatin1String("item"))) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            const auto name = xml.name();
            if (name == QLatin1String("enclosure")) {
                for (const QXmlStreamAttribute& attribute : xml.attributes()) {
                    if (attribute.name() == QLatin1String("version"))
                        version = attribute.value().toString();
                    else if (attribute.name() == QLatin1String("shortVersionString"))
                        shortVersion = attribute.value().toString();
                }
            } else if (name == QLatin1String("title") && xml.namespaceUri().isEmpty()) {
                // The empty namespace keeps a prefixed title from an extension from replacing the
                // item's own. Including child elements flattens nested markup to text, where the
                // default would raise an error.
                title = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            } else if (name == QLatin1String("link") && xml.namespaceUri().isEmpty()) {
                link = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            } else if (name == QLatin1String("version")) {
                version = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            } else if (name == QLatin1String("shortVersionString")) {
                shortVersion = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            }
        }
        // The short version wins wherever it stands in the item: version "1042" with short version
        // "1.4" reads as 1.4.
        QString text = !shortVersion.isEmpty() ? shortVersion : version;
        if (text.isEmpty()) {
            const auto match = versionInText.match(title);
            if (match.hasMatch())
                text = match.captured(1);
        }
        // An item without a readable version is dropped, and the rest of the feed still counts.
        const VersionText read = readVersion(text);
        if (read.valid)
            releases.push_back({read.number, read.text, link});
    }
    // An error late in the document discards the releases already collected, so a damaged feed is
    // never half used.
    if (xml.hasError() || !sawChannel)
        return std::nullopt;
    return releases;
}

// The coroutine resumes from inside the box's own finished signal; deleting the box there directly
// would destroy the sender while it is still emitting.
struct LaterDeleter {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// The feed's texts (a version, a link) reach these boxes: every label shows plain text, so markup
// in a feed is shown as written and no link in it can be followed. The informative text has a
// label of its own, which QMessageBox::setTextFormat does not reach.
void showPlainText(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    for (QLabel* label : box.findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
}

// A dialog that runs on the application's own event loop and is deleted once it has finished.
QMessageBox* messageBox(QMessageBox::Icon icon, const QString& text) {
    auto* box = new QMessageBox(icon, QStringLiteral("Software Update"), text);
    showPlainText(*box);
    QObject::connect(box, &QDialog::finished, box, &QObject::deleteLater);
    return box;
}

class DialogPresenter final : public Updater::Presenter {
public:
    void showChecking() override {
        // A range of 0 to 0 shows a busy bar without a percentage, and the null button text leaves
        // out the Cancel button.
        m_progress = std::make_unique<QProgressDialog>(QStringLiteral("Checking for updates…"), QString(), 0, 0);
        m_progress->setWindowTitle(QStringLiteral("Software Update"));
        m_progress->setMinimumDuration(0);
        m_progress->show();
    }
    void hideChecking() override { m_progress.reset(); }
    QCoro::Task<bool> offerUpdate(UpdateCheckResult result, QString currentVersion) override {
        // Kept by this coroutine and deleted later, so the answer is there to read after the box
        // has finished.
        std::unique_ptr<QMessageBox, LaterDeleter> box(
            new QMessageBox(QMessageBox::Information, QStringLiteral("Software Update"),
                            QStringLiteral("A new version of Vantiro is available!")));
        box->setInformativeText(QStringLiteral("Vantiro %1 is now available—you have %2. Would you like to open its "
                                               "page in your browser?")
                                    .arg(result.version, currentVersion));
        // Must come after setInformativeText(), which creates the second label; called earlier, it
        // would not find that label.
        showPlainText(*box);
        QPushButton* open = box->addButton(QStringLiteral("Open Page"), QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
        box->open();
        // open() returns at once, and nothing runs the event loop before this wait, so the answer
        // cannot slip by unseen.
        const auto answered = qCoro(box.get(), &QMessageBox::finished);
        co_await answered;
        // Closing the box without choosing counts as no, since the clicked button is then not this
        // one.
        co_return box->clickedButton() == open;
    }
    void showUpToDate(const QString& currentVersion) override {
        messageBox(QMessageBox::Information,
                   QStringLiteral("You're up to date!\n\nVantiro %1 is currently the newest version available.")
                       .arg(currentVersion))
            ->open();
    }
    void showFailure(const QString& message) override {
        messageBox(QMessageBox::Warning, QStringLiteral("Update Error!\n\n") + message)->open();
    }

private:
    std::unique_ptr<QProgressDialog> m_progress;
};
} // namespace

// Both references are kept, so the client and the settings must outlive the updater.
Updater::Updater(HttpClient& http, Defaults& defaults, QString currentVersion, QObject* parent)
    : QObject(parent), m_http(http), m_defaults(defaults), m_currentVersion(std::move(currentVersion)),
      m_presenter(std::make_unique<DialogPresenter>()) {
    openURL = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

Updater::~Updater() = default;

// Read from the settings at each call, so a changed address takes effect at the next check. Blank
// text gives an empty URL, which check() reports as not configured.
QUrl Updater::feedURL() const {
    const QString text = m_defaults.string(feedKey, QStringLiteral(VANTIRO_UPDATE_FEED_URL)).trimmed();
    return text.isEmpty() ? QUrl() : QUrl(text, QUrl::StrictMode);
}

// Call this between checks and never with null: runCheck() uses the presenter again after its
// waits without testing it, and a new one would be told to hide what the old one showed.
void Updater::setPresenter(std::unique_ptr<Presenter> presenter) {
    m_presenter = std::move(presenter);
}

// Tests the address and nothing more. check() makes its own tests, so it can be called even after
// this has thrown.
void Updater::start() {
    if (!isWebAddress(feedURL()))
        throw std::runtime_error("no update feed address is set");
}

QCoro::Task<UpdateCheckResult> Updater::check() {
    const QUrl feed = feedURL();
    if (feed.isEmpty())
        co_return failure(QStringLiteral("No update feed is configured for this copy of Vantiro."));
    if (!isWebAddress(feed))
        co_return failure(QStringLiteral("The update feed address is not a web address."));

    HttpRequest request;
    request.url = feed;
    request.headers = {{"Accept", "application/rss+xml, application/xml, text/xml"}};
    request.timeout = feedTimeout;
    request.maximumBodySize = maximumFeedSize;
    request.redirects = HttpRedirects::anyHostNoDowngrade; // the feed carries no key
    HttpResponse response;
    try {
        response = co_await m_http.send(std::move(request));
    } catch (const HttpError& error) {
        co_return failure(QStringLiteral("The update feed could not be loaded: ") + error.message());
    }
    if (response.status < 200 || response.status > 299)
        co_return failure(QStringLiteral("The update feed could not be loaded (HTTP status %1).").arg(response.status));
    if (response.bodyTruncated)
        co_return failure(QStringLiteral("The update feed is too large."));

    const std::optional<std::vector<Release>> releases = readFeed(response.body);
    if (!releases || releases->empty())
        co_return failure(QStringLiteral("The update feed could not be read."));
    // The order of items in the feed does not matter; among equal versions the first listed wins.
    // The list is known not to be empty here.
    const Release& newest = *std::max_element(releases->begin(), releases->end(),
                                              [](const Release& a, const Release& b) { return a.number < b.number; });
    // Parts compare as numbers, so with 1.10 running, a feed whose newest is 1.9 means up to date.
    if (newest.number <= readVersion(m_currentVersion).number)
        co_return UpdateCheckResult{UpdateCheckResult::Outcome::upToDate, newest.version, {}, {}};

    // Only a web page is ever opened: a feed cannot make us run or open anything else.
    const QUrl page(newest.link, QUrl::StrictMode);
    // Tested after the version comparison, so a missing link is a failure only when there is
    // something newer to offer.
    if (!isWebAddress(page))
        co_return failure(QStringLiteral("The update feed names no web page for version %1.").arg(newest.version));
    co_return UpdateCheckResult{UpdateCheckResult::Outcome::updateAvailable, newest.version, page, {}};
}

void Updater::checkForUpdates() {
    if (m_checking)
        return;
    // The task is not awaited. It runs at once up to its first wait, so m_checking is already set
    // when this returns.
    runCheck();
}

QCoro::Task<void> Updater::runCheck() {
    m_checking = true;
    QPointer<Updater> self(this);
    m_presenter->showChecking();
    const UpdateCheckResult result = co_await check();
    // The updater may be deleted during a wait; this function then ends without touching its
    // members.
    if (!self)
        co_return;
    m_presenter->hideChecking();
    switch (result.outcome) {
    case UpdateCheckResult::Outcome::upToDate:
        m_presenter->showUpToDate(m_currentVersion);
        break;
    case UpdateCheckResult::Outcome::updateAvailable: {
        // m_checking stays true while the offer is open, so asking again does nothing until the
        // user has answered.
        const auto offering = m_presenter->offerUpdate(result, m_currentVersion);
        const bool accepted = co_await offering;
        if (!self)
            co_return;
        if (accepted && openURL)
            openURL(result.page);
        break;
    }
    case UpdateCheckResult::Outcome::failed:
        Console::line(QStringLiteral("⚠️ Update check failed: ") + result.message);
        m_presenter->showFailure(result.message);
        break;
    }
    // Cleared before the signal, so a slot on checkFinished can start another check.
    m_checking = false;
    Q_EMIT checkFinished(result);
}

UpdateManager::UpdateManager() {
    m_canCheckForUpdates = false;
    m_updater = new Updater(HttpClient::shared(), Defaults::standard(), QStringLiteral(VANTIRO_VERSION), this);
    try {
        m_updater->start();
    } catch (const std::exception&) {
        // As before: a failed start still offers the check, which then says what is missing.
    }
    m_canCheckForUpdates = true;
    // A listener that connects after shared() has returned does not get this signal; it reads
    // canCheckForUpdates() for the current value.
    Q_EMIT canCheckForUpdatesChanged(true);
}

UpdateManager& UpdateManager::shared() {
    // Built on the first call and never deleted, so the reference stays good until the process
    // ends.
    static UpdateManager* const instance = new UpdateManager();
    return *instance;
}
