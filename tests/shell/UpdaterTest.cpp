#include "shell/Updater.h"

#include "LoopbackServer.h"
#include "RunTask.h"
#include "TempEnvironment.h"

#include "platform/Defaults.h"
#include "platform/HttpClient.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using testsupport::CannedReply;
using Outcome = UpdateCheckResult::Outcome;

namespace {
std::string feed(const std::string& items) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:rel="http://example.org/release"><channel><title>Vantiro</title>)" +
           items + "</channel></rss>";
}
std::string item(const std::string& version, const std::string& link) {
    return "<item><title>Version " + version + "</title><link>" + link +
           R"(</link><enclosure url="https://downloads.example.org/vantiro.tar.gz" rel:version=")" + version +
           R"(" length="1" type="application/octet-stream"/></item>)";
}

class RecordingPresenter final : public Updater::Presenter {
public:
    QStringList shown;
    bool accept = true;
    void showChecking() override { shown << "checking"; }
    void hideChecking() override { shown << "hide"; }
    bool offerUpdate(const UpdateCheckResult& r, const QString& current) override {
        shown << "offer " + r.version + " over " + current;
        return accept;
    }
    void showUpToDate(const QString& current) override { shown << "up to date " + current; }
    void showFailure(const QString& message) override { shown << "failure " + message; }
};

class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest() : defaults(env.path("config/Vantiro.conf")), updater(HttpClient::shared(), defaults, "1.2.0") {
        defaults.setValue(Updater::feedKey, server.url("/appcast.xml"));
        auto owned = std::make_unique<RecordingPresenter>();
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
    Updater updater;
    RecordingPresenter* presenter = nullptr;
    QList<QUrl> opened;
};
} // namespace

TEST_F(UpdaterTest, ChecksTheFeedAndFindsTheNewestVersion) {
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
        server.enqueue(c.reply);
        const UpdateCheckResult result = testsupport::runTask(updater.check());
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.version, c.version);
        EXPECT_EQ(c.outcome == Outcome::failed ? result.message : result.page.toString(), c.pageOrMessage);
        const auto request = server.lastRequest();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, "/appcast.xml");
    }
}

TEST_F(UpdaterTest, ANewerVersionOnlyOpensItsPageWhenTheUserAsks) {
    server.setDefaultReply({200, feed(item("1.3.0", "https://example.org/1.3.0")), "application/rss+xml"});
    QSignalSpy finished(&updater, &Updater::checkFinished);
    updater.checkForUpdates();
    updater.checkForUpdates(); // a second request while one runs does nothing
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(presenter->shown, QStringList({"checking", "hide", "offer 1.3.0 over 1.2.0"}));
    EXPECT_EQ(opened, QList<QUrl>({QUrl("https://example.org/1.3.0")}));
    EXPECT_EQ(server.requestCount(), 1u);

    presenter->accept = false;
    presenter->shown.clear();
    updater.checkForUpdates();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(UpdaterTest, WithoutAFeedAddressTheCheckSaysSoAndSendsNothing) {
    defaults.remove(Updater::feedKey);
    EXPECT_THROW(updater.start(), std::runtime_error);
    const UpdateCheckResult result = testsupport::runTask(updater.check());
    EXPECT_EQ(result.outcome, Outcome::failed);
    EXPECT_EQ(result.message, "No update feed is configured for this copy of Vantiro.");
    EXPECT_EQ(server.requestCount(), 0u);

    // Once it exists the shared manager offers the check, also after a failed start.
    EXPECT_TRUE(UpdateManager::shared().canCheckForUpdates());
}
