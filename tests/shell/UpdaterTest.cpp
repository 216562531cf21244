/*
 * Tests the update check from the feed request to the dialogs. A loopback server plays the feed, a
 * check compares its newest version with the current one, and the result goes to a presenter that
 * shows it and, for an update, decides whether the page is opened. Most tests either call check()
 * directly or use a presenter that records calls; the last two leave the real message boxes in
 * place and click their buttons. The URL opener is replaced wherever a page could open, so no
 * browser starts.
 */
#include "shell/Updater.h"

#include "LoopbackServer.h"
#include "RunTask.h"
#include "TempEnvironment.h"
#include "VantiroVersion.h"

#include "platform/Defaults.h"
#include "platform/HttpClient.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

using testsupport::CannedReply;
using Outcome = UpdateCheckResult::Outcome;

namespace {
// The items go in as they are, so a test can pass entries of its own making. The rel prefix
// declared here is the one used by the enclosure's version attribute.
std::string feed(const std::string& items) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:rel="http://example.org/release"><channel><title>Vantiro</title>)" +
           items + "</channel></rss>";
}
// Names the version twice, in the title and in the enclosure's attribute. The link is the page
// that is offered to the user, not the download address.
std::string item(const std::string& version, const std::string& link) {
    return "<item><title>Version " + version + "</title><link>" + link +
           R"(</link><enclosure url="https://downloads.example.org/vantiro.tar.gz" rel:version=")" + version +
           R"(" length="1" type="application/octet-stream"/></item>)";
}

// Writes down each call in order and answers the offer at once with `accept`, so a whole check
// runs without any window.
class RecordingPresenter final : public Updater::Presenter {
public:
    QStringList shown;
    bool accept = true;
    void showChecking() override { shown << "checking"; }
    void hideChecking() override { shown << "hide"; }
    QCoro::Task<bool> offerUpdate(UpdateCheckResult r, QString current) override {
        shown << "offer " + r.version + " over " + current;
        co_return accept;
    }
    void showUpToDate(const QString& current) override { shown << "up to date " + current; }
    void showFailure(const QString& message) override { shown << "failure " + message; }
};

class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest() : defaults(env.path("config/Vantiro.conf")), updater(HttpClient::shared(), defaults, "1.2.0") {
        // The feed address is stored after the updater is built, which works because it is looked
        // up when a check runs.
        defaults.setValue(Updater::feedKey, server.url("/appcast.xml"));
        auto owned = std::make_unique<RecordingPresenter>();
        // The updater takes ownership of the presenter; this plain pointer lets the tests read the
        // record and change the answer while the updater keeps it.
        presenter = owned.get();
        updater.setPresenter(std::move(owned));
        updater.openURL = [this](const QUrl& url) {
            opened << url;
            return true;
        };
    }
    testsupport::TempEnvironment env;
    testsupport::LoopbackServer server;
    Defaults defaults;
    // Declared after the defaults, which its constructor takes.
    Updater updater;
    RecordingPresenter* presenter = nullptr;
    QList<QUrl> opened;
};
} // namespace

TEST_F(UpdaterTest, ChecksTheFeedAndFindsTheNewestVersion) {
    // The last column holds the expected message for a failure and the expected page otherwise. In
    // the "newer" row 1.10.1 wins over 1.3, although 1.3 comes later in the feed, because 10 is
    // greater than 3 when parts compare as numbers. A newer version whose link is not a web
    // address is a failure, not an update without a page.
    const struct {
        const char* name;
        CannedReply reply;
        Outcome outcome;
        QString version;
        QString pageOrMessage;
    } cases[] = {
        {"current",
         {200, feed(item("1.1.9", "https://example.org/1.1.9") + item("1.2.0", "https://example.org/1.2.0")),
          "application/rss+xml"},
         Outcome::upToDate,
         "1.2.0",
         ""},
        {"newer",
         {200,
          feed(item("1.2.0", "https://example.org/1.2.0") + item("1.10.1", "https://example.org/r/1.10.1") +
               item("1.3", "https://example.org/1.3")),
          "application/rss+xml"},
         Outcome::updateAvailable,
         "1.10.1",
         "https://example.org/r/1.10.1"},
        {"version in the title only",
         {200, feed("<item><title>Vantiro 2.0.1</title><link>http://example.org/2</link></item>"), "text/xml"},
         Outcome::updateAvailable,
         "2.0.1",
         "http://example.org/2"},
        {"missing",
         {404, "not here", "text/plain"},
         Outcome::failed,
         "",
         "The update feed could not be loaded (HTTP status 404)."},
        {"broken feed",
         {200, "<rss><channel><item><title>1.3", "application/rss+xml"},
         Outcome::failed,
         "",
         "The update feed could not be read."},
        {"not a feed",
         {200, R"({"version":"9.9"})", "application/json"},
         Outcome::failed,
         "",
         "The update feed could not be read."},
        {"file link refused",
         {200, feed(item("1.4.0", "file:///usr/bin/xterm")), "application/rss+xml"},
         Outcome::failed,
         "",
         "The update feed names no web page for version 1.4.0."},
        {"script link refused",
         {200, feed(item("1.4.0", "javascript:alert(1)")), "application/rss+xml"},
         Outcome::failed,
         "",
         "The update feed names no web page for version 1.4.0."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One reply is queued for each check, so every row gets its own feed.
        server.enqueue(c.reply);
        const UpdateCheckResult result = testsupport::runTask(updater.check());
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.version, c.version);
        // An up-to-date result carries an empty page, which matches the empty string in its row.
        EXPECT_EQ(c.outcome == Outcome::failed ? result.message : result.page.toString(), c.pageOrMessage);
        const auto request = server.lastRequest();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, "/appcast.xml");
        // The build's one version names us to the feed's server.
        EXPECT_EQ(request.header("User-Agent"), "Vantiro/" VANTIRO_VERSION);
    }
}

TEST_F(UpdaterTest, ANewerVersionOnlyOpensItsPageWhenTheUserAsks) {
    // A default reply serves both checks of this test.
    server.setDefaultReply({200, feed(item("1.3.0", "https://example.org/1.3.0")), "application/rss+xml"});
    QSignalSpy finished(&updater, &Updater::checkFinished);
    updater.checkForUpdates();
    updater.checkForUpdates(); // a second request while one runs does nothing
    ASSERT_TRUE(finished.wait(10000));
    // The checking notice is hidden before the offer appears, and the offer names both versions.
    EXPECT_EQ(presenter->shown, QStringList({"checking", "hide", "offer 1.3.0 over 1.2.0"}));
    EXPECT_EQ(opened, QList<QUrl>({QUrl("https://example.org/1.3.0")}));
    // One request for two calls shows that the second one was dropped, not queued.
    EXPECT_EQ(server.requestCount(), 1u);

    presenter->accept = false;
    presenter->shown.clear();
    updater.checkForUpdates();
    ASSERT_TRUE(finished.wait(10000));
    // Still the one page from the first round: the check ran to its end, but the declined offer
    // opened nothing.
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(UpdaterTest, WithoutAFeedAddressTheCheckSaysSoAndSendsNothing) {
    defaults.remove(Updater::feedKey);
    // Without an address start() throws, while check() reports the same condition as a failed
    // result that can be shown to the user.
    EXPECT_THROW(updater.start(), std::runtime_error);
    const UpdateCheckResult result = testsupport::runTask(updater.check());
    EXPECT_EQ(result.outcome, Outcome::failed);
    EXPECT_EQ(result.message, "No update feed is configured for this copy of Vantiro.");
    EXPECT_EQ(server.requestCount(), 0u);

    // Once it exists the shared manager offers the check, also after a failed start.
    EXPECT_TRUE(UpdateManager::shared().canCheckForUpdates());
}

// Versions as feeds write them: trailing zero parts name the same version, a leading "v" is a tag's
// way of writing it, and parts compare as numbers.
TEST_F(UpdaterTest, VersionsCompareAsReleaseNumbers) {
    const struct {
        const char* feedVersion;
        const char* current;
        Outcome outcome;
        const char* shown;
    } cases[] = {
        {"0.1.0.0", "0.1.0", Outcome::upToDate, "0.1.0.0"},
        {"0.1", "0.1.0", Outcome::upToDate, "0.1"},
        {"0.1.0", "0.1", Outcome::upToDate, "0.1.0"},
        {"0.1.0.1", "0.1.0", Outcome::updateAvailable, "0.1.0.1"},
        {"v0.2.0", "0.1.0", Outcome::updateAvailable, "0.2.0"},
        {"V0.2", "0.2.0", Outcome::upToDate, "0.2"},
        {"v0.1.0", "0.1.0", Outcome::upToDate, "0.1.0"},
        {"0.10", "0.9", Outcome::updateAvailable, "0.10"},
        {"0.9", "0.10", Outcome::upToDate, "0.9"},
        {"1.0", "0.99.99", Outcome::updateAvailable, "1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.feedVersion) + " against " + c.current);
        // The current version is fixed at construction, so each row needs its own updater. It
        // needs no presenter, because check() only returns the result.
        Updater versioned(HttpClient::shared(), defaults, QString::fromLatin1(c.current));
        server.enqueue({200, feed(item(c.feedVersion, "https://example.org/next")), "application/rss+xml"});
        const UpdateCheckResult result = testsupport::runTask(versioned.check());
        EXPECT_EQ(result.outcome, c.outcome) << result.message.toStdString();
        EXPECT_EQ(result.version, QString::fromLatin1(c.shown));
    }
    // A feed whose only item is a tag with a "v", in its title alone.
    server.enqueue({200, feed("<item><title>v0.2.0</title><link>https://example.org/v0.2.0</link></item>"),
                    "application/rss+xml"});
    // Without an enclosure the version has to come from the title, and the "v" is taken off there
    // as well.
    Updater older(HttpClient::shared(), defaults, QStringLiteral("0.1.0"));
    const UpdateCheckResult tagged = testsupport::runTask(older.check());
    EXPECT_EQ(tagged.outcome, Outcome::updateAvailable) << tagged.message.toStdString();
    EXPECT_EQ(tagged.version, QStringLiteral("0.2.0"));
}

namespace {
// Finds a message box that is on screen now, or returns null. Boxes that are closed but not yet
// deleted are hidden and therefore passed over.
QMessageBox* visibleBox() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
            return box;
    return nullptr;
}
// Compares the whole button text and returns null when no button matches, which the waiting tests
// treat as "not there yet".
QAbstractButton* buttonNamed(QMessageBox& box, const QString& text) {
    for (QAbstractButton* button : box.buttons())
        if (button->text() == text)
            return button;
    return nullptr;
}
} // namespace

// The real dialogs: each one is open while the application's own event loop runs (the loop level
// where the test waits), and the offer is answered by a click, not by a loop of its own.
TEST_F(UpdaterTest, TheDialogsLeaveTheEventLoopRunning) {
    // An updater of its own, without the recording presenter that the fixture sets, so the real
    // dialogs appear.
    Updater shown(HttpClient::shared(), defaults, QStringLiteral("1.2.0"));
    QList<QUrl> pages;
    shown.openURL = [&](const QUrl& url) {
        pages << url;
        return true;
    };
    QSignalSpy finished(&shown, &Updater::checkFinished);
    // A dialog that ran a loop of its own would raise the level to 2 while it is open.
    const int waitingLevel = 1; // waitUntil's own loop

    server.enqueue({200, feed(item("1.3.0", "https://example.org/1.3.0")), "application/rss+xml"});
    shown.checkForUpdates();
    // Stays -1 if the offer is never seen, so an old value cannot pass for a measurement.
    int levelSeen = -1;
    QString informative;
    // The condition does the work itself: it is evaluated while the dialog is open, so it takes
    // the readings and then clicks, and only then reports success.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        QMessageBox* box = visibleBox();
        QAbstractButton* open = box ? buttonNamed(*box, QStringLiteral("Open Page")) : nullptr;
        if (!open)
            return false;
        levelSeen = QThread::currentThread()->loopLevel();
        informative = box->informativeText();
        // An offer holds its check open until it is answered, so this has to be read before the
        // click.
        EXPECT_EQ(finished.count(), 0) << "the offer is still open";
        open->click();
        return true;
    }));
    EXPECT_EQ(levelSeen, waitingLevel);
    EXPECT_EQ(informative, QStringLiteral("Vantiro 1.3.0 is now available—you have 1.2.0. Would you like to open its "
                                          "page in your browser?"));
    // The click lets the waiting check go on, so its end is awaited here rather than expected at
    // once.
    ASSERT_TRUE(testsupport::waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(pages, QList<QUrl>({QUrl("https://example.org/1.3.0")}));

    // "Later" opens nothing.
    server.enqueue({200, feed(item("1.3.0", "https://example.org/1.3.0")), "application/rss+xml"});
    shown.checkForUpdates();
    ASSERT_TRUE(testsupport::waitUntil([&] {
        QMessageBox* box = visibleBox();
        QAbstractButton* later = box ? buttonNamed(*box, QStringLiteral("Later")) : nullptr;
        // Clicked within the condition, for the same reason as above: the box is open only while
        // the wait runs.
        if (later)
            later->click();
        return later != nullptr;
    }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return finished.count() == 2; }));
    // The count is still the one from the accepted offer.
    EXPECT_EQ(pages.size(), 1);

    // The outcome boxes do not hold the check up: it has finished while they are still shown.
    const struct {
        CannedReply reply;
        QString text;
    } outcomes[] = {
        {{200, feed(item("1.2.0", "https://example.org/1.2.0")), "application/rss+xml"},
         "You're up to date!\n\nVantiro 1.2.0 is currently the newest version available."},
        {{404, "not here", "text/plain"}, "Update Error!\n\nThe update feed could not be loaded (HTTP status 404)."},
    };
    for (const auto& outcome : outcomes) {
        SCOPED_TRACE(outcome.text.toStdString());
        // The spy keeps counting through the whole test, so each round compares with the count at
        // its start.
        const qsizetype before = finished.count();
        server.enqueue(outcome.reply);
        shown.checkForUpdates();
        QMessageBox* box = nullptr;
        ASSERT_TRUE(testsupport::waitUntil([&] {
            box = visibleBox();
            levelSeen = QThread::currentThread()->loopLevel();
            return box != nullptr;
        }));
        EXPECT_EQ(levelSeen, waitingLevel);
        EXPECT_EQ(box->text(), outcome.text);
        // Unlike the offer, these boxes ask nothing, so the check has ended before anyone closes
        // them.
        EXPECT_EQ(finished.count(), before + 1);
        // Becomes null when the box is deleted. The plain pointer must not be used after the
        // click.
        QPointer<QMessageBox> closing(box);
        box->buttons().first()->click();
        // Closing and deleting are separate steps, and the deletion may need another turn of the
        // event loop. Waiting for it also keeps this box from being found in the next round.
        ASSERT_TRUE(testsupport::waitUntil([&] { return closing.isNull(); })) << "deleted once closed";
    }
}

namespace {
// The labels of a box that show a text holding `needle`.
QList<QLabel*> labelsShowing(QMessageBox& box, const QString& needle) {
    // Searches all labels inside the box, since a message box spreads its main and its informative
    // text over separate ones.
    QList<QLabel*> found;
    for (QLabel* label : box.findChildren<QLabel*>())
        if (label->text().contains(needle))
            found << label;
    return found;
}
} // namespace

// A feed whose version text holds markup and a link: the offer and the failure boxes show it as
// plain text, so nothing in it is rendered or can be followed.
TEST_F(UpdaterTest, TheFeedsTextIsShownAsPlainText) {
    Updater shown(HttpClient::shared(), defaults, QStringLiteral("1.2.0"));
    shown.openURL = [](const QUrl&) { return true; };
    QSignalSpy finished(&shown, &Updater::checkFinished);
    const QString version = QStringLiteral("1.3.0<a href=\"https://evil.example/\">click <b>here</b></a>");
    // The same text as `version`, escaped so that it can stand inside an XML attribute. The feed
    // parser turns it back into the markup.
    const std::string escaped =
        "1.3.0&lt;a href=&quot;https://evil.example/&quot;&gt;click &lt;b&gt;here&lt;/b&gt;&lt;/a&gt;";
    // The title holds no version, so the one shown can only come from the enclosure's attribute.
    const auto feedWith = [&](const std::string& link) {
        return feed("<item><title>New</title><link>" + link +
                    R"(</link><enclosure url="https://downloads.example.org/v.tar.gz" rel:version=")" + escaped +
                    R"(" length="1" type="application/octet-stream"/></item>)");
    };
    // The link alone decides which box appears: a web page leads to the offer, and a file address
    // leads to the failure message, which also names the version.
    const struct {
        const char* name;
        std::string link;
        QString buttonToClose;
    } cases[] = {
        {"the offer", "https://example.org/1.3.0", QStringLiteral("Later")},
        {"the failure", "file:///etc/passwd", QStringLiteral("OK")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = finished.count();
        server.enqueue({200, feedWith(c.link), "application/rss+xml"});
        shown.checkForUpdates();
        QMessageBox* box = nullptr;
        // Waits for the feed's text and not just for a box, so the labels read below belong to
        // this check.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            box = visibleBox();
            return box && !labelsShowing(*box, QStringLiteral("evil.example")).isEmpty();
        }));
        // A label's text() returns its source whether or not it is rendered, so finding the markup
        // here proves only that it arrived whole. The check of the text format is what shows that
        // it is not rendered.
        const QList<QLabel*> labels = labelsShowing(*box, version);
        ASSERT_EQ(labels.size(), 1) << "the version as the feed wrote it, in one label";
        EXPECT_EQ(labels[0]->textFormat(), Qt::PlainText);
        EXPECT_FALSE(labels[0]->openExternalLinks());
        QAbstractButton* close = nullptr;
        // Button texts may hold an ampersand that marks the shortcut key. It is removed from a
        // copy before comparing, so the button itself keeps it.
        for (QAbstractButton* button : box->buttons())
            if (button->text().remove(QLatin1Char('&')) == c.buttonToClose)
                close = button;
        ASSERT_NE(close, nullptr);
        QPointer<QMessageBox> closing(box);
        close->click();
        // The offer ends its check only after the click, while the failure may have ended before
        // it. Waiting for the count covers both.
        ASSERT_TRUE(testsupport::waitUntil([&] { return finished.count() == before + 1; }));
        // The next round starts only when this box is gone, so that it cannot be taken for the new
        // one.
        ASSERT_TRUE(testsupport::waitUntil([&] { return closing.isNull(); }));
    }
}
