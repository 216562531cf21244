#include "shell/Updater.h"

#include "platform/Console.h"
#include "platform/Defaults.h"
#include "platform/HttpClient.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QVersionNumber>
#include <QXmlStreamReader>

#include <stdexcept>

const QString Updater::feedKey = QStringLiteral("Vantiro.UpdateFeedURL");

namespace {
constexpr std::chrono::seconds feedTimeout{30};
constexpr qint64 maximumFeedSize = 2 * 1024 * 1024;

bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

UpdateCheckResult failure(QString message) {
    return {UpdateCheckResult::Outcome::failed, {}, {}, std::move(message)};
}

struct Release {
    QVersionNumber number;
    QString version;
    QString link;
};

// Items of an RSS feed with their version: an element or enclosure attribute named
// "shortVersionString" or "version" (in any namespace), else the first version in the title.
std::optional<std::vector<Release>> readFeed(const QByteArray& body) {
    static const QRegularExpression versionInText(QStringLiteral(R"((\d+(?:\.\d+)+))"));
    QXmlStreamReader xml(body);
    std::vector<Release> releases;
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
                title = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            } else if (name == QLatin1String("link") && xml.namespaceUri().isEmpty()) {
                link = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            } else if (name == QLatin1String("version")) {
                version = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            } else if (name == QLatin1String("shortVersionString")) {
                shortVersion = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            }
        }
        QString text = !shortVersion.isEmpty() ? shortVersion : version;
        if (text.isEmpty()) {
            const auto match = versionInText.match(title);
            if (match.hasMatch())
                text = match.captured(1);
        }
        const QVersionNumber number = QVersionNumber::fromString(text);
        if (!number.isNull())
            releases.push_back({number, text, link});
    }
    if (xml.hasError() || !sawChannel)
        return std::nullopt;
    return releases;
}

class DialogPresenter final : public Updater::Presenter {
public:
    void showChecking() override {
        m_progress = std::make_unique<QProgressDialog>(QStringLiteral("Checking for updates…"), QString(), 0, 0);
        m_progress->setWindowTitle(QStringLiteral("Software Update"));
        m_progress->setMinimumDuration(0);
        m_progress->show();
    }
    void hideChecking() override { m_progress.reset(); }
    bool offerUpdate(const UpdateCheckResult& result, const QString& currentVersion) override {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Software Update"),
                        QStringLiteral("A new version of Vantiro is available!"));
        box.setInformativeText(QStringLiteral("Vantiro %1 is now available—you have %2. Would you like to open its "
                                              "page in your browser?")
                                   .arg(result.version, currentVersion));
        QPushButton* open = box.addButton(QStringLiteral("Open Page"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
        box.exec();
        return box.clickedButton() == open;
    }
    void showUpToDate(const QString& currentVersion) override {
        QMessageBox::information(nullptr, QStringLiteral("Software Update"),
                                 QStringLiteral("You're up to date!\n\nVantiro %1 is currently the newest version "
                                                "available.")
                                     .arg(currentVersion));
    }
    void showFailure(const QString& message) override {
        QMessageBox::warning(nullptr, QStringLiteral("Software Update"), QStringLiteral("Update Error!\n\n") + message);
    }

private:
    std::unique_ptr<QProgressDialog> m_progress;
};
} // namespace

Updater::Updater(HttpClient& http, Defaults& defaults, QString currentVersion, QObject* parent)
    : QObject(parent), m_http(http), m_defaults(defaults), m_currentVersion(std::move(currentVersion)),
      m_presenter(std::make_unique<DialogPresenter>()) {
    openURL = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

Updater::~Updater() = default;

QUrl Updater::feedURL() const {
    const QString text = m_defaults.string(feedKey, QStringLiteral(VANTIRO_UPDATE_FEED_URL)).trimmed();
    return text.isEmpty() ? QUrl() : QUrl(text, QUrl::StrictMode);
}

void Updater::setPresenter(std::unique_ptr<Presenter> presenter) {
    m_presenter = std::move(presenter);
}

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
    const Release& newest = *std::max_element(releases->begin(), releases->end(),
                                              [](const Release& a, const Release& b) { return a.number < b.number; });
    if (newest.number <= QVersionNumber::fromString(m_currentVersion))
        co_return UpdateCheckResult{UpdateCheckResult::Outcome::upToDate, newest.version, {}, {}};

    // Only a web page is ever opened: a feed cannot make us run or open anything else.
    const QUrl page(newest.link, QUrl::StrictMode);
    if (!isWebAddress(page))
        co_return failure(QStringLiteral("The update feed names no web page for version %1.").arg(newest.version));
    co_return UpdateCheckResult{UpdateCheckResult::Outcome::updateAvailable, newest.version, page, {}};
}

void Updater::checkForUpdates() {
    if (m_checking)
        return;
    runCheck();
}

QCoro::Task<void> Updater::runCheck() {
    m_checking = true;
    QPointer<Updater> self(this);
    m_presenter->showChecking();
    const UpdateCheckResult result = co_await check();
    if (!self)
        co_return;
    m_presenter->hideChecking();
    switch (result.outcome) {
    case UpdateCheckResult::Outcome::upToDate:
        m_presenter->showUpToDate(m_currentVersion);
        break;
    case UpdateCheckResult::Outcome::updateAvailable:
        if (m_presenter->offerUpdate(result, m_currentVersion) && openURL)
            openURL(result.page);
        break;
    case UpdateCheckResult::Outcome::failed:
        Console::line(QStringLiteral("⚠️ Update check failed: ") + result.message);
        m_presenter->showFailure(result.message);
        break;
    }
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
    Q_EMIT canCheckForUpdatesChanged(true);
}

UpdateManager& UpdateManager::shared() {
    static UpdateManager* const instance = new UpdateManager();
    return *instance;
}
