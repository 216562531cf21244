/*
 * Drives the shared request object through its profile, refresh and update operations and checks
 * what goes over the wire, what is stored and which error comes back. The fixture swaps in a fake
 * keyring, temporary settings and a local server, then takes them out again after each test. Tests
 * usually store a token, line up replies, run one operation and compare the requests seen with the
 * token left behind. The request object is shared by the whole process, so each test relies on
 * SetUp to aim it at a fresh server.
 */
#include "AccountTestSupport.h"

#include "FakeSecretStore.h"
#include "LoopbackServer.h"
#include "RunTask.h"
#include "TempEnvironment.h"

#include "platform/Defaults.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

using namespace accounttest;
using Corvale::Request;
using Corvale::User;
using testsupport::CannedReply;
using testsupport::LoopbackServer;
using testsupport::runTask;
using testsupport::waitUntil;

namespace {

// A server on 127.0.0.1 that answers each connection with the given raw bytes and hangs up, or,
// with no bytes, takes the request and never answers.
class RawServer {
public:
    explicit RawServer(std::optional<QByteArray> answer) : m_answer(std::move(answer)) {
        // No port is given, so the system picks a free one, which baseUrl reads back.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One signal can stand for several waiting connections, so the loop takes them until
            // none is left.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The answer goes out at the first bytes received, without waiting for the
                    // whole request; that is enough for the small requests sent here.
                    socket->readAll();
                    if (m_answer) {
                        socket->write(*m_answer);
                        // Closes after the written bytes have gone out, so the client gets the
                        // full answer before the hang-up.
                        socket->disconnectFromHost();
                    }
                });
            }
        });
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    // Declared before m_server and so destroyed after it, because the handlers on the server's
    // sockets read it.
    std::optional<QByteArray> m_answer;
    QTcpServer m_server;
};

class RequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_defaults = std::make_unique<Defaults>(m_env.path("config/Vantiro.conf"));
        Defaults::setStandard(m_defaults.get());
        // From here on, code that asks for the shared store gets the fake one, so no test in this
        // fixture touches a real keyring.
        SecretStore::setShared(&keyring);
        aimAt(server.baseUrl());
    }
    void TearDown() override {
        // Both global pointers are cleared while the members they point to still exist.
        SecretStore::setShared(nullptr);
        Defaults::setStandard(nullptr);
    }

    // Replaces the address and time-out of the shared client. A test may call it again for each of
    // its cases; the next test's SetUp sets the default address again.
    void aimAt(const QString& base, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        setUpAccountClient(HttpClient::shared(), Corrial::Environment{base}, timeout);
    }
    // ASSERT_EQ needs a function that returns void, which is why this helper gives nothing back.
    void storeToken(const QByteArray& token) { ASSERT_EQ(keyring.store(service, account, token), 0); }
    // Looks in the fake keyring directly, so a legacy token that lies in the settings does not
    // count.
    std::optional<QByteArray> storedToken() { return keyring.load(service, account).data; }
    Defaults& defaults() { return *m_defaults; }

    // Profile reads answered with 401; a refresh answered with the given reply.
    void rejectProfileReads(CannedReply refreshReply) {
        // The reply is captured by value because the handler runs long after this call has
        // returned.
        server.setHandler([refreshReply](const testsupport::RecordedRequest& r) {
            if (r.path == "/auth/refresh")
                return refreshReply;
            return CannedReply{401, R"({"error":"unauthorized"})"};
        });
    }

    // Gives lines such as "GET /me [Bearer old]", so one comparison checks the number, order and
    // token of the requests.
    std::vector<std::string> sent() const {
        std::vector<std::string> lines;
        for (const auto& r : server.requests())
            lines.push_back(r.method + " " + r.path + " [" + r.header("Authorization") + "]");
        return lines;
    }

    // Declared before m_defaults, so the temporary directory is still there when the settings
    // object is destroyed.
    testsupport::TempEnvironment m_env;
    std::unique_ptr<Defaults> m_defaults;
    LoopbackServer server;
    FakeSecretStore keyring;
    Request& request = Request::shared();
};

TEST_F(RequestTest, ReadsTheProfileWithTheStoredToken) {
    storeToken("tok-1");
    server.enqueue({200, userBody});
    const User user = runTask(request.currentUserAsync());
    EXPECT_EQ(user.deviceId(), "dev-1");
    EXPECT_EQ(user.name(), std::optional<QString>("Ada"));
    const auto r = server.lastRequest();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/me");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(r.body, "");
}

TEST_F(RequestTest, WithoutATokenNothingIsSent) {
    const std::string notSignedIn = describe(errorOf([&] { runTask(request.currentUserAsync()); }));
    EXPECT_EQ(notSignedIn, "Corvale::Error User not logged in 401: Please login to continue");

    // The 401 here is made locally: refresh and update report it though no request goes out, while
    // a profile read reports its own "not logged in" error.
    const std::string unauthorized = describe(std::make_exception_ptr(Request::ServiceError::response(401)));
    EXPECT_EQ(describe(errorOf([&] { runTask(request.refreshTokenAsync()); })), unauthorized);
    EXPECT_EQ(describe(errorOf([&] { runTask(request.updateUserAsync(QString("A"), {}, {}, {})); })), unauthorized);

    // The callback form fails before it returns.
    std::optional<std::string> delivered;
    request.currentUser([&](Corrial::Result<User> r) { delivered = describe(r.error()); });
    EXPECT_EQ(delivered, notSignedIn);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(request.isLogin());
}

TEST_F(RequestTest, ARejectedReadRefreshesOnceAndRetriesOnce) {
    storeToken("old");
    // The profile is rejected every time, so a second refresh or retry would show up as a fourth
    // request. The new token stays stored although the operation as a whole fails.
    rejectProfileReads({200, refreshBody("new")});
    const std::string error = describe(errorOf([&] { runTask(request.currentUserAsync()); }));
    EXPECT_EQ(error, describe(std::make_exception_ptr(Request::ServiceError::response(401))));
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET /me [Bearer old]", "POST /auth/refresh [Bearer old]",
                                                "GET /me [Bearer new]"}));
    EXPECT_EQ(storedToken(), QByteArray("new"));
}

TEST_F(RequestTest, AfterASuccessfulRefreshTheRetryCarriesTheNewToken) {
    storeToken("old");
    // Replies are used in order: the first read is rejected, the refresh brings the new token, and
    // the retry gets the profile.
    server.enqueue({401, "{}"});
    server.enqueue({200, refreshBody("new-token")});
    server.enqueue({200, userBody});
    EXPECT_EQ(runTask(request.currentUserAsync()).deviceId(), "dev-1");
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET /me [Bearer old]", "POST /auth/refresh [Bearer old]",
                                                "GET /me [Bearer new-token]"}));
    EXPECT_EQ(server.requests()[1].body, "");
    EXPECT_EQ(storedToken(), QByteArray("new-token"));
}

TEST_F(RequestTest, AFailedRefreshKeepsTheOldTokenAndIsNotRetried) {
    const struct {
        const char* name;
        CannedReply refreshReply;
        // How many of the following writes to the keyring fail. In the second case the refresh
        // itself works and only storing its token does not.
        int failingStores;
        std::string error;
    } cases[] = {
        {"service error", {500, "{}"}, 0, describe(std::make_exception_ptr(Request::ServiceError::response(500)))},
        {"token not stored",
         {200, refreshBody("new")},
         1,
         describe(std::make_exception_ptr(Corvale::Error::keyringUnwritable(SecretStore::ioFailure)))},
        {"token with a line break",
         {200, refreshBody("new\\r\\nX-Evil: 1")},
         0,
         describe(std::make_exception_ptr(Corvale::Error::unusableToken()))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer local;
        aimAt(local.baseUrl());
        // Must come before failNextStores is set, or this write would use up the planned failure
        // and the old token would not be there.
        storeToken("old");
        keyring.failNextStores = c.failingStores;
        local.setHandler([&c](const testsupport::RecordedRequest& r) {
            return r.path == "/auth/refresh" ? c.refreshReply : CannedReply{401, "{}"};
        });
        EXPECT_EQ(describe(errorOf([&] { runTask(request.currentUserAsync()); })), c.error);
        // The rejected read and the refresh make two; a third request would mean a retry without a
        // usable new token. The server is new for each case, so the count starts at zero.
        EXPECT_EQ(local.requestCount(), 2u);
        EXPECT_EQ(storedToken(), QByteArray("old"));
    }
}

TEST_F(RequestTest, RefreshStoresAndReturnsTheWholeReply) {
    storeToken("old");
    server.enqueue({200, refreshBody("fresh")});
    const Corvale::UserResponse response = runTask(request.refreshTokenAsync());
    EXPECT_EQ(response.accessToken(), "fresh");
    EXPECT_EQ(response.expiresIn(), 3600);
    EXPECT_EQ(sent(), (std::vector<std::string>{"POST /auth/refresh [Bearer old]"}));
    EXPECT_EQ(storedToken(), QByteArray("fresh"));
}

TEST_F(RequestTest, UpdateSendsTheFourKeysAndStartsNoRefresh) {
    storeToken("tok");
    server.enqueue({200, userBody});
    runTask(request.updateUserAsync(QString("Ada"), std::nullopt, QString("tea"), std::nullopt));
    const auto r = server.lastRequest();
    EXPECT_EQ(r.method, "PATCH");
    EXPECT_EQ(r.path, "/me");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, R"({"name":"Ada","persona":null,"info":"tea","location":null})");

    // Unlike a profile read, an update passes a 401 straight on. The count of two is the accepted
    // update and this rejected one, with no refresh between or after them.
    server.enqueue({401, "{}"});
    EXPECT_EQ(describe(errorOf([&] { runTask(request.updateUserAsync({}, {}, {}, {})); })),
              describe(std::make_exception_ptr(Request::ServiceError::response(401))));
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(RequestTest, ALegacyTokenMovesIntoTheKeyringOnlyWhenTheWriteSucceeds) {
    defaults().setValue(account, "legacy");
    // The first move fails, yet the user still counts as logged in and the settings copy stays.
    // Deleting that copy before the write had succeeded would lose the token.
    keyring.failNextStores = 1;
    EXPECT_TRUE(request.isLogin());
    EXPECT_EQ(storedToken(), std::nullopt);
    EXPECT_EQ(defaults().string(account), "legacy");

    // The next operation tries the move again. This time the write works, so the token is sent,
    // stored in the keyring and taken out of the settings.
    server.enqueue({200, userBody});
    runTask(request.currentUserAsync());
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer legacy");
    EXPECT_EQ(storedToken(), QByteArray("legacy"));
    EXPECT_FALSE(defaults().contains(account));
}

TEST_F(RequestTest, AnUnavailableKeyringIsNoMissingToken) {
    // A store that cannot be read must give its own error. Reporting "not logged in" would send a
    // user who still has a token to sign in again.
    keyring.available = false;
    const std::string error = describe(errorOf([&] { runTask(request.currentUserAsync()); }));
    EXPECT_EQ(error, describe(std::make_exception_ptr(Corvale::Error::keyringUnreadable(SecretStore::notAvailable))));
    EXPECT_EQ(describe(errorOf([&] { runTask(request.refreshTokenAsync()); })), error);
    EXPECT_EQ(server.requestCount(), 0u);

    // An older settings copy is used where it lies.
    defaults().setValue(account, "legacy");
    server.enqueue({200, userBody});
    runTask(request.currentUserAsync());
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer legacy");
    // With the keyring unavailable the token cannot be moved, so its settings copy has to survive.
    EXPECT_EQ(defaults().string(account), "legacy");
}

TEST_F(RequestTest, SignOutRemovesTheTokenAndAnEmptyTokenIsAToken) {
    storeToken("");
    // Both places hold a token, and the empty one in the keyring wins: the header below carries
    // nothing after "Bearer", not "legacy".
    defaults().setValue(account, "legacy");
    EXPECT_TRUE(request.isLogin());
    server.enqueue({200, userBody});
    runTask(request.currentUserAsync());
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer"); // httplib trims the blank it received

    // Both copies have to go. If the legacy one stayed, the next login check would find it and the
    // user would be signed in again.
    request.signOut();
    EXPECT_FALSE(request.isLogin());
    EXPECT_FALSE(defaults().contains(account));
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(RequestTest, ATokenThatWouldSplitTheHeadersIsNeverSent) {
    // Put straight into the keyring, this token has not passed the check that a refreshed one goes
    // through, so the sending side must refuse it. The error must not repeat any part of it
    // either.
    storeToken("tok\r\nX-Injected: yes");
    const std::string error = describe(errorOf([&] { runTask(request.currentUserAsync()); }));
    EXPECT_NE(error.find("HttpError"), std::string::npos) << error;
    EXPECT_EQ(error.find("Injected"), std::string::npos) << error;
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(RequestTest, FailuresGiveClearErrorsWithoutTheToken) {
    // This header promises 200 bytes but far fewer follow, so the loss is noticed while the reply
    // is being received.
    const QByteArray truncated = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 200\r\n"
                                 "\r\n{\"deviceId\":\"dev-1\",\"na";
    // No length is given here, so the end of the connection is a valid end of the body. The cut is
    // then noticed when the JSON is parsed, which gives a different error.
    const QByteArray cutJson = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                               "\r\n{\"deviceId\":\"dev-1\",\"na";
    RawServer truncatedServer(truncated), cutJsonServer(cutJson);
    QTcpServer closed;
    // Listening and closing again yields a port number that was free a moment ago, so a connection
    // to it is refused.
    closed.listen(QHostAddress::LocalHost);
    const QString refusedUrl = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();

    const struct {
        const char* name;
        QString base;
        // Empty for the cases that do not use the fixture's server; a reply queued there would be
        // left over and answer a later case.
        std::optional<CannedReply> reply;
        // The numbers come from describe: "ServiceError 0 500" is error kind 0 with HTTP status
        // 500. A change in the order of an error enum changes these texts.
        const char* expected;
    } cases[] = {
        {"status 500", server.baseUrl(), CannedReply{500, R"({"error":"boom"})"},
         "ServiceError 0 500: The service answered with HTTP status 500."},
        {"not JSON", server.baseUrl(), CannedReply{200, "<html>oops</html>", "text/html"},
         "DecodingError 3: The reply could not be read: it is not valid JSON."},
        {"wrong record", server.baseUrl(), CannedReply{200, R"({"deviceId":"d"})"},
         "DecodingError 0: The reply could not be read: \"lastActive\" is missing."},
        {"body cut short", truncatedServer.baseUrl(), std::nullopt, "HttpError 3: The network connection was lost."},
        {"JSON cut short", cutJsonServer.baseUrl(), std::nullopt,
         "DecodingError 3: The reply could not be read: it is not valid JSON."},
        {"connection refused", refusedUrl, std::nullopt, "HttpError 1: Could not connect to the server."},
    };
    storeToken("secret-token-7");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        aimAt(c.base);
        if (c.reply)
            server.enqueue(*c.reply);
        // An update is used because it sends a single request and starts no refresh, so one reply
        // per case is enough.
        const std::string error = describe(errorOf([&] { runTask(request.updateUserAsync({}, {}, {}, {})); }));
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(error.find("secret-token"), std::string::npos);
    }
}

// Runs one operation in both forms from the same starting point and compares what each delivers.
TEST_F(RequestTest, CallbackAndCoroutineFormsAgree) {
    struct Scenario {
        const char* name;
        std::optional<QByteArray> token;
        std::vector<CannedReply> replies;
    };
    // Each list is played to all three operations, even where it does not suit them. A refresh
    // that gets a profile must fail the same way in both forms, and an update in the second
    // scenario stops at the 401 and leaves two replies unused.
    const Scenario scenarios[] = {
        {"profile read", QByteArray("t"), {{200, userBody}}},
        {"refresh and retry", QByteArray("t"), {{401, "{}"}, {200, refreshBody("n")}, {200, userBody}}},
        {"no token", std::nullopt, {}},
        {"server error", QByteArray("t"), {{503, "{}"}}},
    };
    enum class Op { read, refresh, update };
    for (const Scenario& s : scenarios) {
        for (Op op : {Op::read, Op::refresh, Op::update}) {
            std::string outcomes[2];
            std::vector<std::string> requests[2];
            for (int form = 0; form < 2; ++form) {
                SCOPED_TRACE(std::string(s.name) + " form " + std::to_string(form));
                // A new server for each form keeps the recorded requests apart and leaves no
                // unused replies from the run before.
                LoopbackServer local;
                aimAt(local.baseUrl());
                // The first form may have replaced the token, for example "t" by "n" after a
                // refresh, so the second would otherwise start from a different state.
                keyring.remove(service, account);
                if (s.token)
                    storeToken(*s.token);
                for (const CannedReply& reply : s.replies)
                    local.enqueue(reply);
                std::string& outcome = outcomes[form];
                if (form == 0) {
                    const auto error = errorOf([&] {
                        if (op == Op::read)
                            outcome = runTask(request.currentUserAsync()).deviceId().toStdString();
                        else if (op == Op::refresh)
                            outcome = runTask(request.refreshTokenAsync()).accessToken().toStdString();
                        else
                            outcome =
                                runTask(request.updateUserAsync(QString("n"), {}, {}, {})).deviceId().toStdString();
                    });
                    if (error)
                        outcome = describe(error);
                } else {
                    bool done = false;
                    // Reduces a result to the same text as the coroutine form: the device id on
                    // success, the described error on failure.
                    auto userDone = [&](Corrial::Result<User> r) {
                        outcome = r.isSuccess() ? r.get().deviceId().toStdString() : describe(r.error());
                        done = true;
                    };
                    if (op == Op::read)
                        request.currentUser(userDone);
                    else if (op == Op::refresh)
                        request.refreshToken([&](Corrial::Result<QString> r) {
                            // The callback delivers just the token while the coroutine returns the
                            // whole reply, so the access token is what the two can be compared by.
                            outcome = r.isSuccess() ? r.get().toStdString() : describe(r.error());
                            done = true;
                        });
                    else
                        request.updateUser(QString("n"), {}, {}, {}, userDone);
                    // A callback may have run already or may need the event loop. Waiting here
                    // also keeps the captured locals alive until it has been called.
                    ASSERT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(20)));
                }
                for (const auto& r : local.requests())
                    requests[form].push_back(r.method + " " + r.path + " " + r.header("Authorization") + " " + r.body);
            }
            EXPECT_EQ(outcomes[0], outcomes[1]) << s.name << " op " << static_cast<int>(op);
            EXPECT_EQ(requests[0], requests[1]) << s.name << " op " << static_cast<int>(op);
        }
    }
}

TEST_F(RequestTest, WithNoUsableAddressEveryOperationFailsAtOnce) {
    storeToken("tok");
    const struct {
        QString base;
        const char* message;
    } cases[] = {
        {"", "No service address is configured."},
        {"http://accounts.example.com", "The service address must use https."},
        {"ftp://127.0.0.1", "The service address must use https."},
        {"not a url", "The service address is not a valid web address."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base.toStdString());
        aimAt(c.base);
        const std::string expected = "ServiceError 1 0: " + std::string(c.message);
        auto read = request.currentUserAsync();
        auto refresh = request.refreshTokenAsync();
        auto update = request.updateUserAsync({}, {}, {}, {});
        // Checked before runTask, so the failures must be there without any turn of the event
        // loop.
        EXPECT_TRUE(read.isReady() && refresh.isReady() && update.isReady());
        EXPECT_EQ(describe(errorOf([&] { runTask(std::move(read)); })), expected);
        EXPECT_EQ(describe(errorOf([&] { runTask(std::move(refresh)); })), expected);
        EXPECT_EQ(describe(errorOf([&] { runTask(std::move(update)); })), expected);
        std::optional<std::string> delivered;
        request.currentUser([&](Corrial::Result<User> r) { delivered = describe(r.error()); });
        EXPECT_EQ(delivered, expected);
    }
    EXPECT_EQ(server.requestCount(), 0u);
    // A bad address is a problem of configuration and must not cost the user the stored token.
    EXPECT_EQ(storedToken(), QByteArray("tok"));
}

TEST_F(RequestTest, AnUnansweringServiceEndsEachOperationAtTheTimeOutWhileTheLoopRuns) {
    RawServer silent(std::nullopt);
    aimAt(silent.baseUrl(), std::chrono::seconds(2));
    storeToken("tok");

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    // Ticks arrive only while the event loop turns, so counting them shows that waiting for the
    // service does not block the thread.
    ticker.start(100);

    std::vector<std::string> outcomes;
    // A success would carry a null error and be recorded as "no error", which fails the comparison
    // at the end.
    const auto record = [&outcomes](std::exception_ptr e) { outcomes.push_back(describe(e)); };
    QElapsedTimer clock;
    clock.start();
    request.currentUser([&](Corrial::Result<User> r) { record(r.error()); });
    request.refreshToken([&](Corrial::Result<QString> r) { record(r.error()); });
    request.updateUser({}, {}, {}, {}, [&](Corrial::Result<User> r) { record(r.error()); });
    // All three end at their own time-out, side by side: before one operation after another could.
    ASSERT_TRUE(testsupport::holdsWhenTimerFires([&] { return outcomes.size() == 3; }, std::chrono::seconds(5)));
    // The limits leave room for timer inaccuracy: 1900 ms for a time-out of 2000, and 15 ticks
    // where about 20 are due.
    EXPECT_GE(clock.elapsed(), 1900);
    EXPECT_GE(ticks, 15);
    for (const std::string& outcome : outcomes)
        EXPECT_EQ(outcome, "HttpError 0: The request timed out.");
}

} // namespace

// The bearer token goes only to the account address: a redirect elsewhere (another loopback host,
// or a plain-http host that is not loopback) is refused for every operation, nothing reaches it,
// and the token stays as stored.
TEST_F(RequestTest, ARedirectElsewhereIsRefusedAndTheTokenStaysHome) {
    LoopbackServer elsewhere("127.0.0.2");
    // A followed redirect would get a good profile here, so a read or update would succeed and the
    // test would notice.
    elsewhere.setDefaultReply({200, userBody});
    const std::string elsewhereMe = elsewhere.url("/me").toStdString();
    const struct {
        const char* name;
        std::string location;
        // Status 307 asks the client to repeat the same method and body, while clients often turn
        // a 302 into a GET. The refusal must hold for both.
        int status;
    } targets[] = {{"other loopback host", elsewhereMe, 307},
                   {"other loopback host, 302", elsewhereMe, 302},
                   {"plain http, not loopback", "http://account.example.invalid/me", 307}};
    // The first pair is spelled out so that the list has a type; the braces after it are converted
    // to the same one.
    const auto operations = {
        std::pair<const char*, std::function<void()>>{"read", [&] { runTask(request.currentUserAsync()); }},
        {"update", [&] { runTask(request.updateUserAsync(QString("Ada"), {}, {}, {})); }},
        {"refresh", [&] { runTask(request.refreshTokenAsync()); }},
    };
    for (const auto& target : targets) {
        for (const auto& [operation, run] : operations) {
            SCOPED_TRACE(std::string(target.name) + ", " + operation);
            // Stored anew for each run, so that every combination starts from the same token.
            storeToken("tok-home");
            server.setDefaultReply({target.status, "moved", "text/plain", {{"Location", target.location}}});
            const std::string error = describe(errorOf(run));
            EXPECT_NE(error.find("HttpError " + std::to_string(static_cast<int>(HttpError::Kind::redirectRefused))),
                      std::string::npos)
                << error;
            EXPECT_EQ(error.find("tok-home"), std::string::npos);
            EXPECT_EQ(elsewhere.requestCount(), 0u);
            EXPECT_EQ(storedToken(), QByteArray("tok-home"));
        }
    }
    // Three targets times three operations make nine runs, and each must have reached the home
    // server for its refusal to mean anything.
    EXPECT_GE(server.requestCount(), 9u);
}

// Replies are capped like the providers' at 32 MB: a profile past it is refused with a clear error
// and never read whole; one below it reads; a rejection past it still starts the refresh.
TEST_F(RequestTest, RepliesPastThirtyTwoMegabytesAreRefused) {
    // Builds a valid profile whose size is set by the length of the name, so a refusal can be due
    // to size and not to content.
    const auto profileNamed = [](qsizetype nameBytes) {
        return R"({"deviceId":"dev-1","name":")" + std::string(size_t(nameBytes), 'a') +
               R"(","lastActive":"2026-03-04T05:06:07Z"})";
    };
    storeToken("tok-1");
    // Not a compressible type: the server sends every byte as it is.
    server.enqueue({200, profileNamed(33 * 1024 * 1024), "application/octet-stream"});
    EXPECT_EQ(describe(errorOf([&] { runTask(request.currentUserAsync()); })),
              "HttpError " + std::to_string(static_cast<int>(HttpError::Kind::other)) +
                  ": The account service's reply is larger than 32 MB; it was not read.");
    // The oversized reply is not asked for a second time.
    ASSERT_EQ(server.requestCount(), 1u);

    server.enqueue({200, profileNamed(1024 * 1024)});
    // Checks the full length, since a name cut at some smaller limit would otherwise go unnoticed.
    EXPECT_EQ(runTask(request.currentUserAsync()).name().value_or(QString()).size(), 1024 * 1024);

    // A 401 keeps its meaning: one refresh, one retry.
    server.enqueue({401, std::string(33 * 1024 * 1024, ' '), "application/octet-stream"});
    // The rejected reply's body is 33 MB of blanks. If its size were judged before its status, the
    // read would end with the size error and these two replies would stay unused.
    server.enqueue({200, refreshBody("tok-2")});
    server.enqueue({200, userBody});
    EXPECT_EQ(runTask(request.currentUserAsync()).deviceId(), "dev-1");
    EXPECT_EQ(storedToken(), QByteArray("tok-2"));
    // Two reads with their large and small profiles, then the rejected read, the refresh and the
    // retry make five.
    EXPECT_EQ(server.requestCount(), 5u);
}
